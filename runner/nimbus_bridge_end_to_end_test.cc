// The whole road of a Nimbus request through kinly.exe: the scripted Dart side
// sends raw channel messages to the built-in core bridge, the bridge answers
// from the app model, and each new app records today's heartbeat, off the
// platform thread, in its file under the user's local application-data folder.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "flatbuffers/flatbuffers.h"
#include "flutter/engine/hex.h"
#include "nimbus/app/heartbeat/heartbeat_file_generated.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/channel_names.h"
#include "testing/child_process.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace {

using kinly::test_support::ChildResult;
using kinly::test_support::ReadFileBytes;
using nimbus_core_windows::kDeleteChannel;
using nimbus_core_windows::kInitializeAppChannel;
using nimbus_core_windows::kInitializeCoreChannel;
using nimbus_core_windows::kOptionsFromResourceChannel;
using nimbus_core_windows::kSetDataCollectionChannel;
using nimbus_core_windows::kSetResourceManagementChannel;
using nimbus_core_windows::test_support::Bytes;
using nimbus_core_windows::test_support::Cat;
using nimbus_core_windows::test_support::List;
using nimbus_core_windows::test_support::Str;

constexpr char kUserAgent[] =
    "nimbus-cpp/12.0.0 nimbus-cpp-arch/x86_64 nimbus-cpp-buildsrc/github_action_built "
    "nimbus-cpp-os/windows nimbus-cpp-stl/MD nimbus-flutter-core/3.8.1";

const Bytes kNull = {0x00};
const Bytes kTrue = {0x01};
const Bytes kEmptyMap = {0x0d, 0x00};

// An options list: the four required texts, then ten optional positions of
// which only database URL (5), storage bucket (6) and tracking ID (8) are set
// when non-empty.
Bytes OptionsList(const std::string& api_key, const std::string& app_id,
                  const std::string& sender, const std::string& project,
                  const std::string& database_url = "", const std::string& storage_bucket = "",
                  const std::string& tracking_id = "") {
  auto optional = [](const std::string& text) { return text.empty() ? kNull : Str(text); };
  return List({Str(api_key), Str(app_id), Str(sender), Str(project), kNull,
               optional(database_url), optional(storage_bucket), kNull, optional(tracking_id),
               kNull, kNull, kNull, kNull, kNull});
}
// An app record inside a reply: tag 129, then [name, plain options list, null
// flag, empty map].
Bytes AppRecord(const std::string& name, const Bytes& options_list) {
  return Cat({{0x81}, List({Str(name), options_list, kNull, kEmptyMap})});
}
Bytes FailureReply(const std::string& text) {
  return List({Str(text), Str("Error"), kNull});
}

// A message or reply as a script line takes it: lowercase hex, or "-" for an
// empty one. Built from bytes, or given as text.
struct ScriptBytes {
  ScriptBytes(const Bytes& bytes) : text(flutter_standin::ToHex(bytes.data(), bytes.size())) {}
  ScriptBytes(const char* literal) : text(literal) {}
  std::string text;
};

std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_s(&parts, &now);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &parts);
  return text;
}

std::wstring LocalAppDataFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// The heartbeat file's content, decoded; `valid` is false until the file holds
// a verified buffer.
struct Heartbeats {
  bool valid = false;
  std::string last_logged_date;
  std::vector<std::pair<std::string, std::vector<std::string>>> agent_dates;
};

Heartbeats Decode(const std::string& bytes) {
  Heartbeats result;
  if (bytes.empty()) return result;
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!verifier.VerifyBuffer<nimbus::heartbeat::fbs::HeartbeatFile>(nullptr)) return result;
  const auto* file = flatbuffers::GetRoot<nimbus::heartbeat::fbs::HeartbeatFile>(bytes.data());
  result.valid = true;
  if (file->last_logged_date()) result.last_logged_date = file->last_logged_date()->str();
  if (file->agent_dates()) {
    for (const auto* entry : *file->agent_dates()) {
      std::vector<std::string> dates;
      if (entry->dates()) {
        for (const auto* date : *entry->dates()) dates.push_back(date->str());
      }
      result.agent_dates.emplace_back(entry->agent() ? entry->agent()->str() : "", dates);
    }
  }
  return result;
}

class NimbusBridgeEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    // A name of this run only, so that its heartbeat file is new.
    std::ostringstream name;
    name << "e2e-" << std::hex << std::random_device()() << std::random_device()();
    app_name_ = name.str();
  }
  void TearDown() override {
    if (!heartbeat_file_.empty()) DeleteFileW(heartbeat_file_.c_str());
  }

  // Runs kinly.exe from its folder with `script`.
  ChildResult Run(const std::string& script) {
    const std::wstring directory = kinly::test_support::ExecutableDirectory();
    return dart_.Run(directory + L"\\kinly.exe", L"", directory, script);
  }

  kinly::test_support::ScriptedDartSide dart_;
  std::string app_name_;
  std::wstring heartbeat_file_;
};

TEST_F(NimbusBridgeEndToEndTest, AnswersEveryChannelAndRecordsTheHeartbeat) {
  const std::string kDefault = "__NIMAPP_DEFAULT";
  const Bytes sample = OptionsList("demo-key", "1:42:windows:9f", "42", "kinly-demo");
  const Bytes other = OptionsList("other-key", "1:7:windows:1", "7", "other");
  const Bytes with_extras = List(
      {Str("k"), Str("1:1:windows:1"), Str("1"), Str("p"), Str("x4"), Str(""),
       Str("bucket"), Str("x7"), Str("UA-1"), Str("x9"), kNull, kNull, kNull, Str("x13")});

  struct Step {
    const char* label;
    std::string channel;
    ScriptBytes message;
    ScriptBytes reply;
  };
  const std::vector<Step> steps = {
      // The main road.
      {"no app yet", kInitializeCoreChannel, "-", "0c010c00"},
      {"create the default app", kInitializeAppChannel,
       List({Str(kDefault), Cat({{0x80}, sample})}), List({AppRecord(kDefault, sample)})},
      {"same name, other options: the first ones stay", kInitializeAppChannel,
       List({Str(kDefault), Cat({{0x80}, other})}), List({AppRecord(kDefault, sample)})},
      {"tracking ID kept but not sent, empty database URL absent, extras dropped",
       kInitializeAppChannel, List({Str(app_name_), Cat({{0x80}, with_extras})}),
       List({AppRecord(app_name_, OptionsList("k", "1:1:windows:1", "1", "p", "", "bucket"))})},
      {"apps by name, default last", kInitializeCoreChannel, kNull,
       List({List({AppRecord(app_name_, OptionsList("k", "1:1:windows:1", "1", "p", "", "bucket")),
                   AppRecord(kDefault, sample)})})},
      {"per-app settings", kSetDataCollectionChannel, List({Str(kDefault), kTrue}), "0c0100"},
      {"per-app settings, unknown name", kSetResourceManagementChannel,
       List({Str("nobody"), {0x02}}), "0c0100"},
      {"delete keeps the app", kDeleteChannel, List({Str(kDefault)}), "0c0100"},
      {"still listed", kInitializeCoreChannel, "-",
       List({List({AppRecord(app_name_, OptionsList("k", "1:1:windows:1", "1", "p", "", "bucket")),
                   AppRecord(kDefault, sample)})})},
      // Errors of the operations.
      {"no options among the resources", kOptionsFromResourceChannel, "-",
       List({Str("options-from-resource-unsupported"),
             Str("This platform keeps no Nimbus options among its resources; pass the "
                 "options to initializeApp instead."),
             kNull})},
      {"required options missing", kInitializeAppChannel,
       List({Str("lacking"), Cat({{0x80}, OptionsList("", "app", "1", "p")})}),
       List({Str("invalid-options"),
             Str("Cannot initialize Nimbus app 'lacking': App ID, API key and Project ID are "
                 "required, and they were not found in the options given nor in the "
                 "configuration file (nimbus-services-desktop.json or nimbus-services.json "
                 "in the working directory)."),
             kNull})},
      // Argument checks of the channels.
      {"null app name", kSetDataCollectionChannel, List({kNull, kTrue}),
       FailureReply("app_name_arg unexpectedly null.")},
      {"missing enabled", kSetDataCollectionChannel, List({Str("x")}),
       FailureReply("invalid vector subscript")},
      {"enabled of the wrong type", kSetDataCollectionChannel,
       List({Str("x"), {0x03, 0x01, 0x00, 0x00, 0x00}}), FailureReply("bad variant access")},
      {"null request", kInitializeAppChannel, List({Str("x"), kNull}),
       FailureReply("initialize_app_request_arg unexpectedly null.")},
      {"request of the wrong class", kInitializeAppChannel,
       List({Str("x"), AppRecord("y", sample)}), FailureReply("Bad any_cast")},
      {"null app name on delete", kDeleteChannel, List({kNull}),
       FailureReply("app_name_arg unexpectedly null.")},
      {"not a list", kDeleteChannel, Str("x"), FailureReply("bad variant access")},
      {"undecodable message", kInitializeAppChannel,
       List({Str("x"), Cat({{0x80}, Str("not a list")})}), "-"},
  };

  std::string script;
  std::string expected_log;
  for (const Step& step : steps) {
    script += "send " + step.channel + " " + step.message.text + "\n";
    expected_log += "reply " + step.channel + " " + step.reply.text + "\n";
  }
  // The heartbeat file of the app of this run: key "." + name, file name
  // "heartbeats-" + the key without its dot. The script waits until the
  // heartbeat job has written it (it is replaced whole, so once it is there it
  // is complete) before it closes the window.
  const std::wstring local = LocalAppDataFolder();
  ASSERT_FALSE(local.empty());
  heartbeat_file_ = local + L"\\nimbus-heartbeat\\heartbeats-" +
                    std::wstring(app_name_.begin(), app_name_.end());
  std::string heartbeat_path;
  ASSERT_TRUE(kinly::ToUtf8(heartbeat_file_, &heartbeat_path));
  script += "waitfile 60000 " + heartbeat_path + "\nquit\n";
  expected_log += "waitfile " + heartbeat_path + "\nquit\n";

  const std::string day_before = TodayUtc();
  const ChildResult result = Run(script);
  const std::string day_after = TodayUtc();
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u) << result.errors;

  // Line by line, so that a failure names its step.
  std::istringstream log(dart_.Log());
  std::istringstream expected(expected_log);
  std::string line;
  std::string want;
  size_t index = 0;
  while (std::getline(expected, want)) {
    const char* label = index < steps.size() ? steps[index].label : "end of script";
    ASSERT_TRUE(std::getline(log, line)) << "no result line for: " << label;
    EXPECT_EQ(line, want) << label;
    ++index;
  }
  EXPECT_FALSE(std::getline(log, line)) << "unexpected line: " << line;

  const Heartbeats heartbeats = Decode(ReadFileBytes(heartbeat_file_));
  ASSERT_TRUE(heartbeats.valid) << "no heartbeat file with content";
  const std::string day = heartbeats.last_logged_date;
  EXPECT_TRUE(day == day_before || day == day_after) << day;
  ASSERT_EQ(heartbeats.agent_dates.size(), 1u);
  EXPECT_EQ(heartbeats.agent_dates[0].first, kUserAgent);
  EXPECT_EQ(heartbeats.agent_dates[0].second, std::vector<std::string>{day});
}

// Every Nimbus log line of kinly.exe reaches its standard output as before and
// its log file too, in the same order with the same text after the time.
TEST_F(NimbusBridgeEndToEndTest, WritesEachLogLineToTheLogFileToo) {
  // Creating an app a second time logs an error that names it: two apps of
  // this run give two lines no other run writes.
  const std::string first = app_name_ + "-a";
  const std::string second = app_name_ + "-b";
  const Bytes options = OptionsList("k", "1:1:windows:1", "1", "p");
  std::string script;
  for (const std::string& name : {first, first, second, second}) {
    script += std::string("send ") + kInitializeAppChannel + " " +
              ScriptBytes(List({Str(name), Cat({{0x80}, options})})).text + "\n";
  }
  script += "quit\n";
  const ChildResult result = Run(script);
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u) << result.errors;

  const std::vector<std::string> expected = {
      "ERROR: App " + first + " already created, options will not be applied.",
      "ERROR: App " + second + " already created, options will not be applied."};
  std::vector<std::string> on_stdout;
  std::istringstream output(kinly::test_support::WithoutCarriageReturns(result.output));
  std::string line;
  while (std::getline(output, line)) {
    if (line.find(app_name_) != std::string::npos) on_stdout.push_back(line);
  }
  EXPECT_EQ(on_stdout, expected);

  // Other kinly.exe runs share the file (and may have rotated it meanwhile).
  const std::wstring logs = LocalAppDataFolder() + L"\\kinly\\logs\\";
  std::istringstream file(ReadFileBytes(logs + L"kinly.1.log") + ReadFileBytes(logs + L"kinly.log"));
  std::vector<std::string> in_file;
  while (std::getline(file, line)) {
    if (line.find(app_name_) == std::string::npos) continue;
    // "2026-12-18T01:23:45.678Z " before the text.
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line[10], 'T') << line;
    EXPECT_EQ(line.compare(23, 2, "Z "), 0) << line;
    in_file.push_back(line.substr(25));
  }
  EXPECT_EQ(in_file, expected);
}

// A line logged right before a crash is still in the log's queue when the
// process fails: the crash handler lets the log file write it before the
// process ends.
TEST_F(NimbusBridgeEndToEndTest, ALineLoggedJustBeforeACrashReachesTheLogFile) {
  const std::string name = app_name_ + "-crash";
  const Bytes options = OptionsList("k", "1:1:windows:1", "p", "p");
  std::string script;
  for (int i = 0; i < 2; ++i) {
    script += std::string("send ") + kInitializeAppChannel + " " +
              ScriptBytes(List({Str(name), Cat({{0x80}, options})})).text + "\n";
  }
  script += "crash access-violation\n";
  const ChildResult result = Run(script);
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0xC0000005u) << result.errors;

  const std::wstring logs = LocalAppDataFolder() + L"\\kinly\\logs\\";
  const std::string file = ReadFileBytes(logs + L"kinly.1.log") + ReadFileBytes(logs + L"kinly.log");
  EXPECT_NE(file.find("ERROR: App " + name + " already created, options will not be applied.\n"),
            std::string::npos);
}

}  // namespace
