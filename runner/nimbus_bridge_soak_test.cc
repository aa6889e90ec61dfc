// A soak of the core bridge through kinly.exe: the scripted Dart side sends
// 5,000 mixed messages (valid, malformed, truncated, oversized, deeply
// nested; the stream of the native soak) over the six channels. Every one
// must be answered exactly once, in order, and kinly.exe must close normally.

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/bridge_soak_messages.h"
#include "nimbus_core_windows/bridge_test_util.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using kinly::soak::SoakMessage;
using kinly::soak::SoakMessageSource;
using kinly::testing::ChildResult;
using kinly::testing::ReadFileBytes;
using kinly::testing::WriteFileBytes;

constexpr int kMessages = 5000;

TEST(NimbusBridgeSoakTest, EveryMessageThroughKinlyIsAnsweredOnce) {
  const std::wstring folder = kinly::testing::MakeTemporaryDirectory();
  const std::wstring script_path = folder + L"\\script.txt";
  const std::wstring log_path = folder + L"\\log.txt";

  SoakMessageSource source(20261215);
  std::vector<std::string> channels;
  std::string script;
  for (int i = 0; i < kMessages; ++i) {
    const SoakMessage message = source.Next();
    channels.push_back(message.channel);
    script += "send " + message.channel + " " +
              (message.bytes.empty() ? std::string("-")
                                     : nimbus_core_windows::bridge_test::Hex(message.bytes)) +
              "\n";
  }
  script += "quit\n";
  ASSERT_TRUE(WriteFileBytes(script_path, script));
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", script_path.c_str());
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", log_path.c_str());
  const std::wstring directory = kinly::testing::ExecutableDirectory();
  const ChildResult result =
      kinly::testing::RunChild(L"\"" + directory + L"\\kinly.exe\"", directory);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", nullptr);
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u);

  std::istringstream log(ReadFileBytes(log_path));
  kinly::testing::RemoveDirectoryTree(folder);
  std::string line;
  int index = 0;
  int failures = 0;
  while (std::getline(log, line)) {
    if (index == kMessages) {
      EXPECT_EQ(line, "quit");
      ++index;
      continue;
    }
    ASSERT_LT(index, kMessages) << "unexpected line: " << line.substr(0, 200);
    const std::string prefix = "reply " + channels[index] + " ";
    const bool answered = line.compare(0, prefix.size(), prefix) == 0 &&
                          line.size() > prefix.size() && line.substr(prefix.size()) != "none";
    if (!answered && failures++ < 5) {
      ADD_FAILURE() << "message " << index << " on " << channels[index]
                    << " got: " << line.substr(0, 200);
    }
    ++index;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(index, kMessages + 1) << "result lines for " << index << " of " << kMessages
                                  << " messages and the quit";
}

}  // namespace
