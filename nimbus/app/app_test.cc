#include "nimbus/app/app.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/callback.h"
#include "nimbus/runtime/cleanup_registry.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using LogLine = test_support::TestLogCapture::Line;
using kinly::test_support::ReadExistingFileBytes;
using kinly::test_support::TempDir;
using kinly::test_support::WriteFileBytes;
using test_support::ScopedAppDataFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

AppOptions FullOptions() {
  AppOptions options;
  options.package_name = "alpha";
  options.api_key = "KEY-given-1234";
  options.app_id = "app-given";
  options.project_id = "project-given";
  return options;
}

std::string Address(const void* app) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x",
                static_cast<unsigned int>(reinterpret_cast<uintptr_t>(app) &
                                          0xFFFFFFFFu));
  return text;
}

std::string Fixture(const std::string& name) {
  return ReadExistingFileBytes(std::filesystem::path(KINLY_APP_TESTDATA) / name);
}

// Every test starts with no apps, an empty library registry, an empty
// configuration directory and a private application-data folder, and ends by
// destroying the apps it made.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteLibraryRegistry();
    AppOptions::SetDefaultConfigDirectory(config_.utf8_with_slash());
  }
  void TearDown() override {
    DestroyAllApps();
    AppOptions::SetDefaultConfigDirectory("");
  }

  void PlaceConfig(const std::string& fixture) {
    WriteFileBytes(config_.path() / "nimbus-services.json", Fixture(fixture));
  }

  ScopedAppDataFolder folder_;
  TempDir config_;
  test_support::TestLogCapture log_;
};

TEST_F(AppTest, CreateRegistersTheAppAndLogsWhatItDoes) {
  AppOptions options = FullOptions();
  options.storage_bucket = "bucket";
  App* app = App::Create(options, "b", folder_);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "b");
  EXPECT_EQ(app->options().api_key, "KEY-given-1234");
  EXPECT_EQ(app->options().storage_bucket, "bucket");
  EXPECT_EQ(app->heartbeat_key(), "alpha.b");
  EXPECT_EQ(LookupApp("b"), app);
  EXPECT_TRUE(callback::IsInitialized());
  EXPECT_EQ(LibraryVersion("nimbus-cpp"), "12.0.0");
  ASSERT_NE(app->heartbeat_controller(), nullptr);
  ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
  // The API key shows only its last four characters.
  EXPECT_THAT(
      log_.lines(),
      ElementsAre(
          LogLine{kLogLevelDebug, "Creating Nimbus App b for Nimbus C++ 12.0.0"},
          LogLine{kLogLevelDebug, "Validating semaphore creation."},
          LogLine{kLogLevelDebug,
                  "Added app name=b: options, api_key=**********1234, "
                  "app_id=app-given, database_url=, messaging_sender_id=, "
                  "storage_bucket=bucket, project_id=project-given (" +
                      Address(app) + ")"}));
}

TEST_F(AppTest, CreateRecordsTodaysHeartbeatUnderTheUserAgent) {
  App* app = App::Create(FullOptions(), "b", folder_);
  ASSERT_NE(app, nullptr);
  const std::string today = heartbeat::DateProviderImpl().GetDate();
  ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());

  const std::filesystem::path file = folder_.path() / "nimbus-heartbeat" /
                                     "heartbeats-alphab";
  ASSERT_TRUE(std::filesystem::exists(file));
  heartbeat::HeartbeatStorage storage("alpha.b", GetSystemLogger(), folder_);
  heartbeat::StoredHeartbeats stored;
  ASSERT_TRUE(storage.ReadHeartbeats(&stored));
  ASSERT_EQ(stored.heartbeats.size(), 1u);
  EXPECT_EQ(stored.heartbeats.begin()->first, UserAgent());
  EXPECT_EQ(stored.heartbeats.begin()->second.back(), stored.last_logged_date);
  EXPECT_GE(stored.last_logged_date, today);
}

TEST_F(AppTest, SecondCreateUnderTheSameNameReturnsTheFirstApp) {
  App* first = App::Create(FullOptions(), "b", folder_);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->heartbeat_controller()->WaitForPendingJobs());
  log_.Clear();

  AppOptions other = FullOptions();
  other.api_key = "KEY-other-9999";
  EXPECT_EQ(App::Create(other, "b", folder_), first);
  EXPECT_EQ(first->options().api_key, "KEY-given-1234");
  EXPECT_THAT(ListApps(), ElementsAre(first));
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError,
                                  "App b already created, options will not be "
                                  "applied."}));
}

// Another creation of the same name that completes between the name check
// and the registration (here: from inside the file system while this app's
// heartbeat file is made, on the same thread) wins; the later one answers the
// winner instead of ending the process, and discarding its own app leaves the
// winner registered.
class RacingFileSystem : public FileSystemWrapper {
 public:
  explicit RacingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  bool CreateFileIfMissing(const NativeString& path) override {
    if (winner_ == nullptr) {
      AppOptions options = FullOptions();
      options.api_key = "KEY-winner-0000";
      winner_ = App::Create(options, "racing", target());
    }
    return FileSystemWrapper::CreateFileIfMissing(path);
  }

  App* winner() const { return winner_; }

 private:
  App* winner_ = nullptr;
};

TEST_F(AppTest, NameTakenDuringCreationAnswersTheOtherApp) {
  RacingFileSystem racing(folder_);
  App* app = App::Create(FullOptions(), "racing", racing);

  ASSERT_NE(racing.winner(), nullptr);
  EXPECT_EQ(app, racing.winner());
  EXPECT_EQ(LookupApp("racing"), racing.winner());
  EXPECT_EQ(racing.winner()->options().api_key, "KEY-winner-0000");
  EXPECT_NE(LookupAppLogger("racing"), nullptr);
  ASSERT_FALSE(log_.lines().empty());
  EXPECT_EQ(log_.lines().back(),
            (LogLine{kLogLevelError,
                     "App racing already created, options will not be "
                     "applied."}));
  ASSERT_TRUE(racing.winner()->heartbeat_controller()->WaitForPendingJobs());
}

TEST_F(AppTest, MissingRequiredOptionWithoutConfigCreatesNothing) {
  AppOptions options = FullOptions();
  options.project_id.clear();
  EXPECT_EQ(App::Create(options, "b", folder_), nullptr);
  EXPECT_THAT(ListApps(), IsEmpty());
  const std::string tried = config_.utf8_with_slash() +
                            "nimbus-services-desktop.json, " +
                            config_.utf8_with_slash() + "nimbus-services.json";
  EXPECT_THAT(
      log_.lines_at_least(kLogLevelWarning),
      ElementsAre(
          LogLine{kLogLevelError, "Unable to load Nimbus app options ([" +
                                      tried + "] are missing or malformed)"},
          LogLine{kLogLevelError,
                  "Failed to load default options when attempting to populate "
                  "missing fields"},
          LogLine{kLogLevelError,
                  "App ID, API key, and Project ID must be specified in App "
                  "options."}));
}

TEST_F(AppTest, ConfigThatStillLacksARequiredOptionCreatesNothing) {
  PlaceConfig("no_api_key.json");
  AppOptions options;
  EXPECT_EQ(App::Create(options, "b", folder_), nullptr);
  EXPECT_THAT(ListApps(), IsEmpty());
  EXPECT_THAT(log_.lines_at_least(kLogLevelWarning),
              ElementsAre(LogLine{kLogLevelWarning,
                                  "API key not set in the Nimbus config."},
                          LogLine{kLogLevelError,
                                  "App ID, API key, and Project ID must be "
                                  "specified in App options."}));
}

TEST_F(AppTest, MissingOptionsAreCompletedFromTheConfigFile) {
  PlaceConfig("good.json");
  AppOptions options;
  options.package_name = "given.package";
  App* app = App::Create(options, "b", folder_);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().api_key, "KEY-kinly-0001");
  EXPECT_EQ(app->options().project_id, "kinly-demo");
  EXPECT_EQ(app->options().database_url, "");
  EXPECT_EQ(app->heartbeat_key(), "given.package.b");
}

TEST_F(AppTest, DefaultFormsUseTheDefaultName) {
  EXPECT_EQ(App::Create(), nullptr);

  PlaceConfig("good.json");
  App* app = App::Create(folder_);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "__NIMAPP_DEFAULT");
  EXPECT_EQ(app->options().package_name, "com.kinly.app");
  EXPECT_EQ(app->heartbeat_key(), "com.kinly.app.__NIMAPP_DEFAULT");
  EXPECT_EQ(App::Create(FullOptions()), app);
  EXPECT_EQ(AnyApp(), app);
}

// An empty package name stays empty, also when required options are
// completed from a configuration file that names a package: the key and the
// file name then start with the app's name.
TEST_F(AppTest, EmptyPackageNameGivesADotBeforeTheName) {
  AppOptions required_missing;
  const struct {
    const char* name;
    AppOptions options;
    const char* config;  // fixture placed as the configuration file, or null
    const char* app_name;
    const char* key;
    const char* file_name;
  } kCases[] = {
      {"all options given", FullOptions(), nullptr, "b", ".b", "heartbeats-b"},
      {"required options from the file", required_missing, "good.json", "b",
       ".b", "heartbeats-b"},
      {"default app, required options from the file", required_missing,
       "good.json", App::kDefaultAppName, ".__NIMAPP_DEFAULT",
       "heartbeats-__NIMAPP_DEFAULT"},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    std::filesystem::remove(config_.path() / "nimbus-services.json");
    if (test_case.config != nullptr) PlaceConfig(test_case.config);
    AppOptions options = test_case.options;
    options.package_name.clear();
    App* app = App::Create(options, test_case.app_name, folder_);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->options().package_name, "");
    EXPECT_FALSE(app->options().api_key.empty());
    EXPECT_EQ(app->heartbeat_key(), test_case.key);
    ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "nimbus-heartbeat" /
                                        test_case.file_name));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "nimbus-heartbeat" /
                                         ("heartbeats-comkinlyapp" +
                                          std::string(test_case.app_name))));
    delete app;
  }
}

// A configuration file may give a package name with a NUL ("\u0000"). The
// heartbeat file's name ends there, and the app's writes still go through a
// temporary file of their own: a write that fails leaves the recorded history.
TEST_F(AppTest, NulInTheConfiguredPackageNameKeepsTheHistoryOnAFailedWrite) {
  std::string config = Fixture("good.json");
  const std::string package = "\"com.kinly.app\"";
  ASSERT_NE(config.find(package), std::string::npos);
  config.replace(config.find(package), package.size(), "\"com.kinly\\u0000evil\"");
  WriteFileBytes(config_.path() / "nimbus-services.json", config);

  heartbeat::HeartbeatStorage history_storage("com.kinly", GetSystemLogger(), folder_);
  heartbeat::StoredHeartbeats history;
  history.last_logged_date = "2000-01-01";
  history.heartbeats["old-agent/1.0"] = {"1999-12-31", "2000-01-01"};
  ASSERT_TRUE(history_storage.WriteHeartbeats(history));
  const std::filesystem::path file =
      folder_.path() / "nimbus-heartbeat" / "heartbeats-comkinly";
  const std::string history_bytes = ReadExistingFileBytes(file);

  FaultInjectingFileSystem faults(folder_);
  faults.Fail(FaultInjectingFileSystem::Operation::kAppend);
  App* app = App::Create(faults);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->heartbeat_key(), std::string("com.kinly\0evil.__NIMAPP_DEFAULT", 31));
  ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
  EXPECT_THAT(log_.At(kLogLevelError),
              ElementsAre("Unable to write '" + history_storage.path_utf8() + "'."));
  EXPECT_EQ(ReadExistingFileBytes(file), history_bytes);

  // Healed, the next heartbeat adds today beside the history.
  faults.Heal();
  app->heartbeat_controller()->LogHeartbeat();
  ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
  heartbeat::StoredHeartbeats stored;
  ASSERT_TRUE(history_storage.ReadHeartbeats(&stored));
  EXPECT_EQ(stored.heartbeats["old-agent/1.0"], history.heartbeats["old-agent/1.0"]);
  EXPECT_EQ(stored.heartbeats.count(UserAgent()), 1u);
  delete app;
}

// Missing options are completed from the configuration file read through the
// file system the app is made with, like its heartbeat file: a failing read
// there is a failed creation.
TEST_F(AppTest, MissingOptionsAreReadThroughTheGivenFileSystem) {
  PlaceConfig("good.json");
  FaultInjectingFileSystem faults(folder_);
  faults.Fail(FaultInjectingFileSystem::Operation::kOpenForReading);
  EXPECT_EQ(App::Create(AppOptions(), "b", faults), nullptr);
  EXPECT_EQ(LookupApp("b"), nullptr);
  EXPECT_THAT(faults.calls(), ::testing::Contains("open-for-reading failed"));

  faults.Heal();
  App* app = App::Create(AppOptions(), "b", faults);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().api_key, "KEY-kinly-0001");
  EXPECT_THAT(faults.calls(), ::testing::Contains("open-for-reading"));
  delete app;
}

// A file system whose heartbeat-file creation asks, from another thread,
// for what every request needs under the registry lock (an app lookup, the
// user agent), and records whether that answered while the creation waited
// and whether the app being made could already be found.
class RegistryProbingFileSystem : public FileSystemWrapper {
 public:
  explicit RegistryProbingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}
  ~RegistryProbingFileSystem() override {
    if (probe_.joinable()) probe_.join();
  }

  bool CreateFileIfMissing(const NativeString& path) override {
    if (!probe_.joinable()) {
      probe_ = std::thread([this] {
        LookupApp("other");
        UserAgent();
        // The app being made is not visible yet: another thread could
        // otherwise delete it before it is complete.
        const bool visible = LookupApp("b") != nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        made_app_visible_ = visible;
        answered_ = true;
        changed_.notify_all();
      });
      // A lock held here keeps the probe waiting for good; the bound only
      // turns that into a failure instead of a hang.
      std::unique_lock<std::mutex> lock(mutex_);
      answered_during_creation_ = changed_.wait_for(lock, std::chrono::seconds(30),
                                                    [this] { return answered_; });
    }
    return FileSystemWrapper::CreateFileIfMissing(path);
  }

  bool answered_during_creation() const { return answered_during_creation_; }
  bool made_app_visible() const { return made_app_visible_; }

 private:
  std::thread probe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool answered_during_creation_ = false;
  bool made_app_visible_ = false;
};

TEST_F(AppTest, CreateMakesTheHeartbeatFileOutsideTheRegistryLock) {
  RegistryProbingFileSystem probing(folder_);
  App* app = App::Create(FullOptions(), "b", probing);
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(probing.answered_during_creation());
  EXPECT_FALSE(probing.made_app_visible());
  // The file exists when Create answers, before the first heartbeat job.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "nimbus-heartbeat" /
                                      "heartbeats-alphab"));
  delete app;
}

TEST_F(AppTest, ListAppsPutsTheDefaultAppLast) {
  App* b = App::Create(FullOptions(), "b", folder_);
  App* def = App::Create(FullOptions(), "__NIMAPP_DEFAULT", folder_);
  App* ab = App::Create(FullOptions(), "ab", folder_);
  App* a = App::Create(FullOptions(), "a", folder_);
  App* not_default = App::Create(FullOptions(), "NIMAPP_DEFAULT", folder_);
  EXPECT_THAT(ListApps(), ElementsAre(not_default, a, ab, b, def));
  EXPECT_EQ(AnyApp(), def);
  EXPECT_TRUE(IsDefaultAppName("__NIMAPP_DEFAULT"));
  EXPECT_FALSE(IsDefaultAppName("NIMAPP_DEFAULT"));

  delete def;
  EXPECT_THAT(ListApps(), ElementsAre(not_default, a, ab, b));
  EXPECT_EQ(AnyApp(), not_default);
}

TEST_F(AppTest, EachAppHasAVerboseLoggerUnderTheSystemLogger) {
  App* app = App::Create(FullOptions(), "b", folder_);
  ASSERT_NE(app, nullptr);
  Logger* logger = LookupAppLogger("b");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->GetLogLevel(), kLogLevelVerbose);
  EXPECT_EQ(LookupAppLogger("a"), nullptr);

  log_.Clear();
  LogSetLevel(kLogLevelInfo);
  logger->LogDebug("hidden");
  logger->LogInfo("shown");
  EXPECT_THAT(log_.lines(), ElementsAre(LogLine{kLogLevelInfo, "shown"}));
}

int g_cleanups = 0;

TEST_F(AppTest, DeletingTheLastAppCleansUpAndResetsTheRegistries) {
  App* a = App::Create(FullOptions(), "a", folder_);
  App* b = App::Create(FullOptions(), "b", folder_);
  ASSERT_NE(b, nullptr);
  CleanupRegistry* cleanup = LookupAppCleanupRegistry("a");
  ASSERT_NE(cleanup, nullptr);
  EXPECT_EQ(CleanupRegistry::FindForOwner(a), cleanup);
  g_cleanups = 0;
  static int object;
  cleanup->AddObject(&object, [](void*) { ++g_cleanups; });

  log_.Clear();
  delete a;
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_EQ(LookupApp("a"), nullptr);
  EXPECT_EQ(LookupAppCleanupRegistry("a"), nullptr);
  EXPECT_EQ(LibraryVersion("nimbus-cpp"), "12.0.0");
  EXPECT_TRUE(callback::IsInitialized());
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelDebug,
                                  "Deleting app a (" + Address(a) + ")"}));

  delete b;
  EXPECT_THAT(ListApps(), IsEmpty());
  EXPECT_EQ(LibraryVersion("nimbus-cpp"), "");
  EXPECT_FALSE(callback::IsInitialized());
}

// Cleanup actions may call back into the registry: one unregisters its own
// app again (nothing more happens), another creates a new app. The record is
// looked up again after them. (Deleting an app from a cleanup action is not
// allowed: it waits for the heartbeat job, which may need the registry lock.)
TEST_F(AppTest, CleanupActionsThatReenterTheRegistry) {
  App* a = App::Create(FullOptions(), "a", folder_);
  ASSERT_NE(a, nullptr);
  CleanupRegistry* cleanup = LookupAppCleanupRegistry("a");
  ASSERT_NE(cleanup, nullptr);
  static int reentry;
  static int creation;
  static App* created_in_cleanup;
  created_in_cleanup = nullptr;
  cleanup->AddObject(&reentry, [a](void*) { UnregisterApp(a); });
  cleanup->AddObject(&creation, [this](void*) {
    created_in_cleanup = App::Create(FullOptions(), "c", folder_);
  });

  log_.Clear();
  LogSetLevel(kLogLevelWarning);
  delete a;
  LogSetLevel(kLogLevelInfo);
  ASSERT_NE(created_in_cleanup, nullptr);
  EXPECT_THAT(ListApps(), ElementsAre(created_in_cleanup));
  EXPECT_EQ(LookupApp("a"), nullptr);
  EXPECT_TRUE(callback::IsInitialized());
  EXPECT_THAT(log_.lines(), IsEmpty());

  delete created_in_cleanup;
  EXPECT_THAT(ListApps(), IsEmpty());
  EXPECT_FALSE(callback::IsInitialized());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// Initializers registered as b, then a: notified a first, on creation and on
// deletion; a disabled one is neither called nor listed in the results.
std::vector<std::string> g_calls;

InitResult CreatedA(App& app) {
  g_calls.push_back("created a " + app.name());
  return kInitResultSuccess;
}
InitResult CreatedB(App& app) {
  g_calls.push_back("created b " + app.name());
  return kInitResultFailedMissingDependency;
}
InitResult CreatedC(App& app) {
  g_calls.push_back("created c " + app.name());
  return kInitResultSuccess;
}
void DestroyedA(App& app) { g_calls.push_back("destroyed a " + app.name()); }
void DestroyedB(App& app) { g_calls.push_back("destroyed b " + app.name()); }

// Apps notify the process's registry. Nothing else in this program
// registers initializers, and the test disables its own again when it ends,
// so that the other tests' apps notify none.
TEST_F(AppTest, InitializersAreNotifiedInNameOrder) {
  static AppInitializer b{"b", &CreatedB, &DestroyedB, true};
  static AppInitializer a{"a", &CreatedA, &DestroyedA, true};
  static AppInitializer c{"c", &CreatedC, nullptr, false};
  static AppInitializer no_functions{"d", nullptr, nullptr, true};
  struct DisableAtEnd {
    ~DisableAtEnd() {
      for (const char* name : {"a", "b", "c", "d"}) SetAppInitializerEnabled(name, false);
    }
  } disable_at_end;
  RegisterAppInitializer(&b);
  RegisterAppInitializer(&a);
  RegisterAppInitializer(&c);
  RegisterAppInitializer(&no_functions);
  // Registered by an earlier run of this test in the same process (a repeat):
  // the records are kept, enabled as above.
  for (const char* name : {"a", "b", "d"}) SetAppInitializerEnabled(name, true);
  g_calls.clear();

  App* app = App::Create(FullOptions(), "x", folder_);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->init_results(),
            (InitResults{{"a", kInitResultSuccess},
                         {"b", kInitResultFailedMissingDependency},
                         {"d", kInitResultSuccess}}));
  delete app;
  EXPECT_THAT(g_calls, ElementsAre("created a x", "created b x",
                                   "destroyed a x", "destroyed b x"));
}

}  // namespace
}  // namespace nimbus
