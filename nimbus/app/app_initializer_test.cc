#include "nimbus/app/app_initializer.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using LogLine = test_support::TestLogCapture::Line;
using test_support::ScopedAppDataFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> g_calls;

InitResult Created(App& app) {
  g_calls.push_back("created " + app.name());
  return static_cast<InitResult>(7);
}
InitResult EnableOtherOnCreate(App&) {
  // Initializer functions may change enable flags (the lock is recursive).
  SetAppInitializerEnabled("beta", false);
  return kInitResultSuccess;
}

// One app to notify about, made before any initializer is registered.
class AppInitializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppInitializersForTesting();
    AppOptions options;
    options.api_key = "key";
    options.app_id = "app";
    options.project_id = "project";
    app_ = App::Create(options, "subject");
    ASSERT_NE(app_, nullptr);
    g_calls.clear();
    log_.Clear();
  }
  void TearDown() override {
    ResetAppInitializersForTesting();
    DestroyAllApps();
  }

  ScopedAppDataFolder folder_;
  test_support::TestLogCapture log_;
  App* app_ = nullptr;
};

TEST_F(AppInitializerTest, NoInitializersStillEmptiesTheResults) {
  InitResults results{{"stale", kInitResultSuccess}};
  NotifyAppCreated(*app_, &results);
  EXPECT_THAT(results, IsEmpty());
  NotifyAppDestroyed(*app_);
  SetAllAppInitializersEnabled(false);
  SetAppInitializerEnabled("alpha", true);
  EXPECT_FALSE(IsAppInitializerEnabled("alpha"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(AppInitializerTest, RegistrationKeepsTheFirstOfOneName) {
  static AppInitializer first{"alpha", &Created, nullptr, true};
  static AppInitializer second{"alpha", nullptr, nullptr, false};
  RegisterAppInitializer(&first);
  RegisterAppInitializer(&second);
  EXPECT_TRUE(IsAppInitializerEnabled("alpha"));
  InitResults results;
  NotifyAppCreated(*app_, &results);
  EXPECT_EQ(results, (InitResults{{"alpha", static_cast<InitResult>(7)}}));
  EXPECT_THAT(g_calls, ElementsAre("created subject"));
  EXPECT_THAT(
      log_.lines(),
      ElementsAre(LogLine{kLogLevelDebug,
                          "Registered app initializer alpha (enabled: 1)"},
                  LogLine{kLogLevelWarning,
                          "alpha is already registered for callbacks on app "
                          "initialization,  ignoring."}));
}

TEST_F(AppInitializerTest, EnableChangesAreLoggedAndApplied) {
  static AppInitializer beta{"beta", &Created, nullptr, true};
  static AppInitializer alpha{"alpha", &EnableOtherOnCreate, nullptr, false};
  RegisterAppInitializer(&beta);
  RegisterAppInitializer(&alpha);
  log_.Clear();

  SetAppInitializerEnabled("gamma", true);
  SetAppInitializerEnabled("alpha", true);
  SetAllAppInitializersEnabled(false);
  SetAllAppInitializersEnabled(true);
  EXPECT_THAT(
      log_.lines(),
      ElementsAre(
          LogLine{kLogLevelDebug,
                  "App initializer gamma not found, failed to enable."},
          LogLine{kLogLevelDebug, "Enabling app initializer alpha"},
          LogLine{kLogLevelDebug, "Disabling all app initializers"},
          LogLine{kLogLevelDebug, "Disable alpha"},
          LogLine{kLogLevelDebug, "Disable beta"},
          LogLine{kLogLevelDebug, "Enabling all app initializers"},
          LogLine{kLogLevelDebug, "Enable alpha"},
          LogLine{kLogLevelDebug, "Enable beta"}));
  EXPECT_FALSE(IsAppInitializerEnabled("gamma"));

  // alpha runs first and disables beta, which is then skipped.
  InitResults results;
  NotifyAppCreated(*app_, &results);
  EXPECT_EQ(results, (InitResults{{"alpha", kInitResultSuccess}}));
  EXPECT_THAT(g_calls, IsEmpty());
  EXPECT_FALSE(IsAppInitializerEnabled("beta"));
}

}  // namespace
}  // namespace nimbus
