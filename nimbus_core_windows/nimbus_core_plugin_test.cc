// The core plugin through its real channels: every request is encoded with the
// channel's codec, delivered by an in-process messenger to the handlers the
// plugin installed, and the reply bytes are decoded again. Apps are created in
// the real app model; their heartbeat files go to a private folder.

#include "nimbus_core_windows/nimbus_core_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/app_data_dir.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/channel_names.h"
#include "nimbus_core_windows/messages.h"
#include "testing/in_process_messenger.h"

namespace nimbus_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;
using kinly::test_support::InProcessMessenger;
using kinly::test_support::TempDir;
using kinly::test_support::WriteFileBytes;
using nimbus::test_support::ScopedAppDataFolder;
using nimbus::test_support::TestLogCapture;
using test_support::CodecOf;
using ::testing::HasSubstr;

// A readable text of a decoded value, so that replies compare by content
// (custom values compare by identity) and failures show what came back.
// Custom values appear as "#128" or "#129" followed by their list.
std::string Describe(const EncodableValue& value) {
  if (value.IsNull()) return "null";
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  // Both integer widths print as bare digits, so 5 held as int32_t and 5 held as int64_t give the
  // same text and a comparison cannot tell them apart.
  if (const auto* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  // The quotes keep the text "null" apart from a null value. An embedded NUL stays in the result,
  // so a name that was not cut would differ from its cut form.
  if (const auto* s = std::get_if<std::string>(&value)) return "\"" + *s + "\"";
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    std::string text = "[";
    // Elements are described by recursion and joined with commas: a list of 1 and "a" reads
    // [1,"a"], and an empty list reads [].
    for (size_t i = 0; i < list->size(); ++i) text += (i ? "," : "") + Describe((*list)[i]);
    return text + "]";
  }
  if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) {
    std::string text = "{";
    // Entries come in the map's key order and each is followed by a comma, so a map from "a" to 1
    // reads {"a":1,}.
    for (const auto& [k, v] : *map) text += Describe(k) + ":" + Describe(v) + ",";
    return text + "}";
  }
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (const auto* options = custom->get_if<PigeonNimbusOptions>()) {
      return "#128" + Describe(EncodableValue(options->ToEncodableList()));
    }
    // The record's own list goes back through Describe, so options nested in it as a custom value
    // are spelled out by content as well.
    if (const auto* response = custom->get_if<PigeonInitializeResponse>()) {
      return "#129" + Describe(EncodableValue(response->ToEncodableList()));
    }
    return "#custom";
  }
  // Alternatives without a branch above, such as doubles and byte vectors, share this one text, so
  // two different ones would compare as equal.
  return "<other>";
}

// Fills just the four constructor fields, each marked with the tag: "a" gives key-a, app-a,
// sender-a and project-a. Tests that need more fields set them afterwards, and different tags make
// it visible whose options came back.
PigeonNimbusOptions RequestOptions(const std::string& tag) {
  return PigeonNimbusOptions("key-" + tag, "app-" + tag, "sender-" + tag, "project-" + tag);
}

EncodableValue Custom(const PigeonNimbusOptions& options) {
  return EncodableValue(CustomEncodableValue(options));
}

// A success reply holding one app's record.
std::string AppReply(const std::string& name, const PigeonNimbusOptions& options) {
  // The outer one-element list is the success envelope and its element is the result. An error
  // reply is told apart by having three elements: code, message and details.
  return Describe(EncodableValue(EncodableList{
      EncodableValue(CustomEncodableValue(PigeonInitializeResponse(name, options)))}));
}

const std::string kSuccessWithoutResult = "[null]";
// The outer brackets are the success envelope and the inner ones the result, a list without apps.
// A null result would read [null] instead.
const std::string kEmptyList = "[[]]";

// Registers the plugin on an in-process messenger and takes over the plugin object, as a registrar
// would. Apps, library versions and the default configuration directory are process-wide, so SetUp
// and TearDown reset them around each test; a test that skipped this would see what an earlier one
// left.
class NimbusCorePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing has to come before Register, which records the bridge's version. That way a version
    // found later was put there by this registration.
    nimbus::DeleteLibraryRegistry();
    // The default configuration file is looked up in this test's own folder, so required options
    // stay missing unless the test writes the file itself.
    nimbus::AppOptions::SetDefaultConfigDirectory(config_.utf8_with_slash());
    NimbusCorePlugin::Register(
        &messenger_,
        [this](std::unique_ptr<NimbusCorePlugin> plugin) {
          // Counted because plugin_ alone could not show a second hand-over: it would just replace
          // the first object.
          ++hand_overs_;
          plugin_ = std::move(plugin);
        },
        app_data_);
  }
  void TearDown() override {
    // Destroying the apps also stops their heartbeat work before the private
    // folder goes away.
    nimbus::DestroyAllApps();
    // The directory setting outlives the fixture, so it is changed before config_ is destroyed and
    // no longer names this test's folder.
    nimbus::AppOptions::SetDefaultConfigDirectory("");
  }

  // Sends `message` on `channel` and answers the decoded reply. Every request
  // must be answered exactly once, before the handler returns.
  EncodableValue Request(const std::string& channel, const EncodableValue& message) {
    const flutter::StandardMessageCodec& codec = CodecOf(channel);
    std::unique_ptr<std::vector<uint8_t>> bytes = codec.EncodeMessage(message);
    EXPECT_NE(bytes, nullptr);
    // ASSERT macros cannot be used in a function that returns a value. Failures are recorded with
    // EXPECT and a null value is returned, which Describe prints as "null", a text that no
    // expected reply has.
    if (!bytes) return EncodableValue();
    const auto delivery = messenger_.Deliver(channel, *bytes);
    EXPECT_TRUE(delivery->handled) << channel;
    EXPECT_EQ(delivery->replies.size(), 1u) << channel;
    // EXPECT does not stop the function, so this check keeps replies[0] from being read when no
    // reply came.
    if (delivery->replies.size() != 1) return EncodableValue();
    std::unique_ptr<EncodableValue> reply = codec.DecodeMessage(delivery->replies[0]);
    EXPECT_NE(reply, nullptr) << channel;
    return reply ? *reply : EncodableValue();
  }

  // The arguments travel as one list, name first and options second. The reply is returned
  // undescribed so that tests of errors can look at its elements one by one.
  EncodableValue InitializeAppValue(const std::string& name, const PigeonNimbusOptions& options) {
    return Request(kInitializeAppChannel,
                   EncodableValue(EncodableList{EncodableValue(name), Custom(options)}));
  }
  std::string InitializeApp(const std::string& name, const PigeonNimbusOptions& options) {
    return Describe(InitializeAppValue(name, options));
  }
  // The request has no arguments and is sent as a null message, not as an empty list.
  EncodableValue InitializeCore() { return Request(kInitializeCoreChannel, EncodableValue()); }

  // The app names of an initializeCore reply, in order.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    const EncodableValue reply = InitializeCore();
    const auto* outer = std::get_if<EncodableList>(&reply);
    // A malformed reply is recorded as a failure here, because the empty result alone would look
    // just like a well-formed reply that lists no apps.
    if (outer == nullptr || outer->size() != 1) {
      ADD_FAILURE() << "not a success reply";
      return names;
    }
    const auto* apps = std::get_if<EncodableList>(&(*outer)[0]);
    if (apps == nullptr) {
      ADD_FAILURE() << "the result is not a list";
      return names;
    }
    for (const EncodableValue& app : *apps) {
      const auto* custom = std::get_if<CustomEncodableValue>(&app);
      const PigeonInitializeResponse* response =
          custom ? custom->get_if<PigeonInitializeResponse>() : nullptr;
      if (response == nullptr) {
        ADD_FAILURE() << "a listed element is not an app record";
        // The wrong element fails the test, but the names after it are still collected, so the
        // failure message shows the rest of the list.
        continue;
      }
      names.push_back(response->name());
    }
    return names;
  }

  // Members are destroyed in reverse order: plugin_ goes before messenger_, on which its handlers
  // are installed, and app_data_, the file system given to Register, goes last. Keep this order
  // when adding members.
  ScopedAppDataFolder app_data_;
  TempDir config_;
  TestLogCapture log_;
  InProcessMessenger messenger_;
  std::unique_ptr<NimbusCorePlugin> plugin_;
  int hand_overs_ = 0;
};

TEST_F(NimbusCorePluginTest, RegisterInstallsAllChannelsAndRecordsTheLibraryVersion) {
  EXPECT_EQ(hand_overs_, 1);
  EXPECT_NE(plugin_, nullptr);
  for (const char* channel : kChannelNames) {
    EXPECT_TRUE(messenger_.HasHandler(channel)) << channel;
  }
  // No app exists yet, so the entry can only come from the registration in SetUp.
  EXPECT_EQ(nimbus::LibraryVersion("nimbus-flutter-core"), "3.8.1");

  // Creating an app adds the library's own entries beside the bridge's.
  ASSERT_EQ(InitializeApp("a", RequestOptions("a")), AppReply("a", RequestOptions("a")));
  const std::string agent = nimbus::UserAgent();
  // The trailing space shows that another entry follows this one. The leading space in the next
  // check shows that the bridge's entry is a whole entry of its own at the end of the text.
  EXPECT_THAT(agent, HasSubstr("nimbus-cpp/12.0.0 "));
  EXPECT_THAT(agent, ::testing::EndsWith(" nimbus-flutter-core/3.8.1"));
}

TEST_F(NimbusCorePluginTest, InitializeCoreBeforeAnyAppAnswersAnEmptyList) {
  EXPECT_EQ(Describe(InitializeCore()), kEmptyList);
  // Asked of the app model directly, since a reply with an empty list would not reveal an app that
  // was created but left out.
  EXPECT_TRUE(nimbus::ListApps().empty()) << "initializeCore must not create an app";
}

TEST_F(NimbusCorePluginTest, InitializeAppCreatesTheAppAndAnswersItsRecord) {
  EXPECT_EQ(InitializeApp("a", RequestOptions("a")), AppReply("a", RequestOptions("a")));
  const nimbus::App* app = nimbus::LookupApp("a");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().api_key, "key-a");
  EXPECT_EQ(app->options().app_id, "app-a");
  EXPECT_EQ(app->options().messaging_sender_id, "sender-a");
  EXPECT_EQ(app->options().project_id, "project-a");
  EXPECT_EQ(app->heartbeat_key(), ".a");
}

TEST_F(NimbusCorePluginTest, SecondInitializeAppForOneNameAnswersTheFirstOptions) {
  PigeonNimbusOptions second = RequestOptions("second");
  // The first request leaves the storage bucket unset. If the second options were merged into the
  // app instead of ignored, the bucket would turn up in the second reply.
  second.set_storage_bucket("other-bucket");
  EXPECT_EQ(InitializeApp("a", RequestOptions("first")), AppReply("a", RequestOptions("first")));
  EXPECT_EQ(InitializeApp("a", second), AppReply("a", RequestOptions("first")));
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"a"});
  const std::vector<TestLogCapture::Line> errors = log_.lines_at_least(nimbus::kLogLevelError);
  // One error for two requests: the creation itself logs none, and the repeated name logs the one
  // checked below.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "App a already created, options will not be applied.");
}

TEST_F(NimbusCorePluginTest, InitializeCoreListsAppsByNameWithTheDefaultAppLast) {
  const std::string default_name = nimbus::App::kDefaultAppName;
  // The creation order b, default, a, NIMAPP_DEFAULT differs from the expected order, so a list in
  // order of creation would fail.
  InitializeApp("b", RequestOptions("b"));
  InitializeApp(default_name, RequestOptions("d"));
  InitializeApp("a", RequestOptions("a"));
  // Only the exact default name makes the default app.
  InitializeApp("NIMAPP_DEFAULT", RequestOptions("n"));

  // Names are expected in byte order, where capital N sorts before a and b. The default app is the
  // exception and comes last wherever its name would sort.
  EXPECT_EQ(ListedNames(),
            (std::vector<std::string>{"NIMAPP_DEFAULT", "a", "b", default_name}));
  // ListedNames gives names only, so the reply is fetched again to check that the last record also
  // carries the default app's own options. It must be a named variable, because the reference
  // below points into it.
  const EncodableValue listed = InitializeCore();
  const EncodableValue& last = std::get<EncodableList>(std::get<EncodableList>(listed)[0]).back();
  EXPECT_EQ(Describe(last), Describe(EncodableValue(CustomEncodableValue(
                                PigeonInitializeResponse(default_name, RequestOptions("d"))))));
}

TEST_F(NimbusCorePluginTest, OptionsMapBothWays) {
  // request: what the Dart side sends; app: the options the app keeps;
  // reply: the options answered for it.
  struct Case {
    const char* label;
    std::string name;
    PigeonNimbusOptions request;
    std::string listed_name;
    nimbus::AppOptions app;
    PigeonNimbusOptions reply;
  };
  std::vector<Case> cases;
  {
    // The expected reply is built from the same tag without a tracking ID or database URL, so
    // either of them appearing in the reply fails the comparison.
    Case c{"tracking ID kept but never sent; empty database URL sent absent", "t",
           RequestOptions("t"), "t", {}, RequestOptions("t")};
    c.request.set_tracking_id("UA-77");
    c.request.set_database_url("");
    // ToAppOptions fills in the four required fields. The tracking ID is added by hand, because
    // the app must keep it although the reply leaves it out.
    c.app = NimbusCorePlugin::ToAppOptions(RequestOptions("t"));
    c.app.tracking_id = "UA-77";
    cases.push_back(c);
  }
  {
    Case c{"optional fields in use are sent; the others are dropped", "full",
           RequestOptions("f"), "full", {}, RequestOptions("f")};
    // The four numbered extra fields are set only in the request. They appear neither in the
    // expected app options nor in the expected reply.
    c.request.set_extra_4("x4");
    c.request.set_database_url("https://db.example");
    c.request.set_storage_bucket("bucket.example");
    c.request.set_extra_7("x7");
    c.request.set_tracking_id("UA-1");
    c.request.set_extra_9("x9");
    c.request.set_extra_13("x13");
    c.app = NimbusCorePlugin::ToAppOptions(RequestOptions("f"));
    c.app.database_url = "https://db.example";
    c.app.storage_bucket = "bucket.example";
    c.app.tracking_id = "UA-1";
    c.reply.set_database_url("https://db.example");
    c.reply.set_storage_bucket("bucket.example");
    cases.push_back(c);
  }
  {
    // The lengths are given explicitly because building a string from a literal alone would
    // already stop at the NUL. "nul\0name" has 3 + 1 + 4 = 8 characters, and "proj\0x" has 4 + 1 +
    // 1 = 6.
    Case c{"texts and the name are cut at their first NUL", std::string("nul\0name", 8),
           PigeonNimbusOptions(std::string("key\0rest", 8), "app-n", "sender-n",
                               std::string("proj\0x", 6)),
           "nul", {}, PigeonNimbusOptions("key", "app-n", "sender-n", "proj")};
    // The NUL comes first, so the cut leaves nothing: the app is expected to keep no bucket and
    // the reply to hold none.
    c.request.set_storage_bucket(std::string("\0hidden", 7));
    c.app.api_key = "key";
    c.app.app_id = "app-n";
    c.app.messaging_sender_id = "sender-n";
    c.app.project_id = "proj";
    cases.push_back(c);
  }

  // The apps of earlier cases stay alive during the loop, so each case needs a name of its own. A
  // repeated name would be answered with the first case's options.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(InitializeApp(c.name, c.request), AppReply(c.listed_name, c.reply));
    // The lookup uses the cut name: the third case sends "nul\0name" and finds its app under
    // "nul".
    const nimbus::App* app = nimbus::LookupApp(c.listed_name);
    ASSERT_NE(app, nullptr);
    const nimbus::AppOptions& kept = app->options();
    EXPECT_EQ(kept.package_name, "");
    EXPECT_EQ(kept.api_key, c.app.api_key);
    EXPECT_EQ(kept.app_id, c.app.app_id);
    EXPECT_EQ(kept.messaging_sender_id, c.app.messaging_sender_id);
    EXPECT_EQ(kept.project_id, c.app.project_id);
    EXPECT_EQ(kept.database_url, c.app.database_url);
    EXPECT_EQ(kept.storage_bucket, c.app.storage_bucket);
    EXPECT_EQ(kept.tracking_id, c.app.tracking_id);
  }
}

TEST_F(NimbusCorePluginTest, DeleteLeavesTheAppListed) {
  InitializeApp("a", RequestOptions("a"));
  EXPECT_EQ(Describe(Request(kDeleteChannel, EncodableValue(EncodableList{EncodableValue("a")}))),
            kSuccessWithoutResult);
  // Checked both through the bridge and in the app model, because the success reply alone does not
  // tell whether the app is still there.
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"a"});
  EXPECT_NE(nimbus::LookupApp("a"), nullptr);
}

TEST_F(NimbusCorePluginTest, PerAppRequestsSucceedForKnownAndUnknownNames) {
  InitializeApp("known", RequestOptions("k"));
  // Each name gets false and then true on both switch channels, then one delete: five requests for
  // a name and fifteen in all, with the same success reply expected for each.
  for (const char* name : {"known", "unknown", ""}) {
    for (bool enabled : {false, true}) {
      for (const char* channel : {kSetDataCollectionChannel, kSetResourceManagementChannel}) {
        EXPECT_EQ(Describe(Request(channel, EncodableValue(EncodableList{
                                                 EncodableValue(name), EncodableValue(enabled)}))),
                  kSuccessWithoutResult)
            << channel << " " << name << " " << enabled;
      }
    }
    EXPECT_EQ(
        Describe(Request(kDeleteChannel, EncodableValue(EncodableList{EncodableValue(name)}))),
        kSuccessWithoutResult)
        << name;
  }
  // Neither effect is allowed: the requests for "unknown" and the empty name must not create an
  // app, and the delete of "known" must not remove it.
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"known"});
}

TEST_F(NimbusCorePluginTest, OptionsFromResourceAnswersAnError) {
  const EncodableValue reply = Request(kOptionsFromResourceChannel, EncodableValue());
  const auto* list = std::get_if<EncodableList>(&reply);
  ASSERT_NE(list, nullptr);
  // ASSERT rather than EXPECT, since the elements are indexed below. For the same reason the type
  // of the message is asserted before std::get, which throws on another type.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], EncodableValue("options-from-resource-unsupported"));
  ASSERT_TRUE(std::holds_alternative<std::string>((*list)[1]));
  EXPECT_THAT(std::get<std::string>((*list)[1]), HasSubstr("no Nimbus options among its resources"));
  EXPECT_TRUE((*list)[2].IsNull());
}

TEST_F(NimbusCorePluginTest, InitializeAppWithoutRequiredOptionsAnswersAnError) {
  // No configuration file, and each case leaves one required option empty.
  struct Case {
    const char* label;
    PigeonNimbusOptions request;
  };
  // The sender is filled in in each case, because it is not among the options the error calls
  // required. In the last case the project ID is two characters long, but the cut at the NUL
  // leaves none.
  const Case cases[] = {
      {"no API key", PigeonNimbusOptions("", "app", "sender", "project")},
      {"no app ID", PigeonNimbusOptions("key", "", "sender", "project")},
      {"no project ID", PigeonNimbusOptions("key", "app", "sender", "")},
      {"a project ID that is only a NUL", PigeonNimbusOptions("key", "app", "sender",
                                                             std::string("\0p", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases share one name on purpose. Had a failed request left an app behind, the next one
    // would get that app's record in a one-element reply and fail the size check.
    const EncodableValue reply = InitializeAppValue("lacking", c.request);
    const auto* list = std::get_if<EncodableList>(&reply);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], EncodableValue("invalid-options"));
    ASSERT_TRUE(std::holds_alternative<std::string>((*list)[1]));
    const std::string& message = std::get<std::string>((*list)[1]);
    // The message has to help the caller: it names the required options, the file that could have
    // supplied them and the app concerned.
    EXPECT_THAT(message, HasSubstr("App ID, API key and Project ID are required"));
    EXPECT_THAT(message, HasSubstr("nimbus-services-desktop.json"));
    EXPECT_THAT(message, HasSubstr("'lacking'"));
    EXPECT_TRUE((*list)[2].IsNull());
  }
  EXPECT_EQ(Describe(InitializeCore()), kEmptyList);
}

TEST_F(NimbusCorePluginTest, InitializeAppCompletesMissingOptionsFromTheConfigurationFile) {
  // The file offers values for all four options, but the request leaves just the app ID and the
  // project ID empty. These two come from the file, while "given-key" wins over "file-key" and
  // "sender" over "42".
  WriteFileBytes(config_.path() / "nimbus-services-desktop.json", R"({
    "project_info": { "project_number": "42", "project_id": "file-project" },
    "client": [ { "client_info": { "mobilesdk_app_id": "1:42:desktop:ab",
                                   "android_client_info": { "package_name": "com.file" } },
                  "api_key": [ { "current_key": "file-key" } ] } ]
  })");
  // The reply carries the completed options, which the request did not hold.
  EXPECT_EQ(InitializeApp("a", PigeonNimbusOptions("given-key", "", "sender", "")),
            AppReply("a", PigeonNimbusOptions("given-key", "1:42:desktop:ab", "sender",
                                              "file-project")));
}

// The heartbeat files of the apps a plugin creates are reached through the
// file system the plugin was registered with, not the platform's directly.
TEST(NimbusCorePluginFileSystemTest, NewAppsReachTheirHeartbeatFilesThroughTheGivenFileSystem) {
  // Notes the path of each file opened for writing and then passes the call on to the real target,
  // so the heartbeat is still written. Operations not overridden here are left to the base class.
  class Recording : public nimbus::FileSystemWrapper {
   public:
    explicit Recording(nimbus::FileSystem& target) : FileSystemWrapper(target) {}
    std::unique_ptr<nimbus::WritableFile> OpenForWriting(const nimbus::NativeString& path) override {
      // Heartbeats are written by jobs the test has to wait for, so this call can come from
      // another thread than the one that calls written().
      std::lock_guard<std::mutex> lock(mutex_);
      written_.push_back(nimbus::NativeToUtf8(path));
      return target().OpenForWriting(path);
    }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    std::vector<std::string> written() {
      std::lock_guard<std::mutex> lock(mutex_);
      return written_;
    }

   private:
    std::mutex mutex_;
    std::vector<std::string> written_;
  };
  ScopedAppDataFolder app_data;
  TempDir config;
  nimbus::DeleteLibraryRegistry();
  nimbus::AppOptions::SetDefaultConfigDirectory(config.utf8_with_slash());
  // Wraps app_data and therefore has to be declared after it, and before the plugin that is
  // registered with it, so that it is destroyed between the two.
  Recording file_system(app_data);
  InProcessMessenger messenger;
  std::unique_ptr<NimbusCorePlugin> plugin;
  NimbusCorePlugin::Register(
      &messenger, [&plugin](std::unique_ptr<NimbusCorePlugin> made) { plugin = std::move(made); },
      file_system);

  const std::unique_ptr<std::vector<uint8_t>> request =
      CodecOf(kInitializeAppChannel)
          .EncodeMessage(EncodableValue(
              EncodableList{EncodableValue("seamed"), Custom(RequestOptions("seamed"))}));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(messenger.Deliver(kInitializeAppChannel, *request)->replies.size(), 1u);
  nimbus::App* app = nimbus::LookupApp("seamed");
  ASSERT_NE(app, nullptr);
  // The write happens in a job started for the new app. Reading the recorded paths without waiting
  // could find none yet.
  ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
  // Today's heartbeat was written: a temporary file beside the app's
  // heartbeat file ("<file>.<writer>.tmp"), opened through the given file
  // system.
  const std::vector<std::string> written = file_system.written();
  ASSERT_EQ(written.size(), 1u);
  const std::string heartbeat_file = app->heartbeat_controller()->storage().path_utf8();
  // The added dot rules out a write straight to the heartbeat file, whose path would otherwise
  // match as its own prefix.
  EXPECT_THAT(written[0], ::testing::StartsWith(heartbeat_file + "."));
  EXPECT_THAT(written[0], ::testing::EndsWith(".tmp"));

  // The app reaches its files through file_system, a local of this test, so it is destroyed while
  // that object still exists.
  nimbus::DestroyAllApps();
  nimbus::AppOptions::SetDefaultConfigDirectory("");
}

}  // namespace
}  // namespace nimbus_core_windows
