/*
 * Checks registration, enable flags and notifications of the app initializer registry, using a
 * registry that belongs to the fixture. The tests register static records where they need them,
 * call the registry directly with the app made in SetUp, and compare the results, the captured log
 * lines and the calls noted in g_calls. Creating that app notifies the process's registry and not
 * this one, so the tests themselves trigger the notifications they check.
 */
#include "nimbus/app/app_initializer.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using LogLine = test_support::TestLogCapture::Line;
using test_support::ScopedAppDataFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Global because the callbacks are plain function pointers and cannot capture the fixture; SetUp
// empties it for each test.
std::vector<std::string> g_calls;
// The registry under test, for initializer functions that change it.
AppInitializerRegistry* g_registry = nullptr;

InitResult Created(App& app) {
  g_calls.push_back("created " + app.name());
  // A value outside the two named ones shows that the registry hands results back unchanged.
  return static_cast<InitResult>(7);
}
InitResult EnableOtherOnCreate(App&) {
  // Initializer functions may change enable flags (the lock is recursive).
  g_registry->SetEnabled("beta", false);
  return kInitResultSuccess;
}

// A registry of the test's own, empty at the start, and one app to notify
// about.
class AppInitializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_registry = &registry_;
    AppOptions options;
    options.api_key = "key";
    options.app_id = "app";
    options.project_id = "project";
    app_ = App::Create(options, "subject", folder_);
    ASSERT_NE(app_, nullptr);
    // The tests compare whole lists of calls and log lines, so anything left from creating the app
    // is dropped here.
    g_calls.clear();
    log_.Clear();
  }
  void TearDown() override {
    // The app was created on folder_, which must outlive it. TearDown runs before the fixture's
    // members are destroyed, so the app goes first.
    DestroyAllApps();
    g_registry = nullptr;
  }

  AppInitializerRegistry registry_;
  ScopedAppDataFolder folder_;
  test_support::TestLogCapture log_;
  App* app_ = nullptr;
};

TEST_F(AppInitializerTest, NoInitializersStillEmptiesTheResults) {
  InitResults results{{"stale", kInitResultSuccess}};
  registry_.NotifyAppCreated(*app_, &results);
  EXPECT_THAT(results, IsEmpty());
  registry_.NotifyAppDestroyed(*app_);
  // On an empty registry both enable calls return before logging, hence the empty log expected
  // below.
  registry_.SetAllEnabled(false);
  registry_.SetEnabled("alpha", true);
  EXPECT_FALSE(registry_.IsEnabled("alpha"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(AppInitializerTest, RegistrationKeepsTheFirstOfOneName) {
  static AppInitializer first{"alpha", &Created, nullptr, true};
  // Differs from the first in callback and flag: had it replaced the first, IsEnabled would be
  // false and the results empty.
  static AppInitializer second{"alpha", nullptr, nullptr, false};
  registry_.Register(&first);
  registry_.Register(&second);
  EXPECT_TRUE(registry_.IsEnabled("alpha"));
  InitResults results;
  registry_.NotifyAppCreated(*app_, &results);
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
  // Registered against name order, so alpha coming before beta below is due to the map's ordering
  // and not to the order of registration.
  registry_.Register(&beta);
  registry_.Register(&alpha);
  log_.Clear();

  registry_.SetEnabled("gamma", true);
  registry_.SetEnabled("alpha", true);
  registry_.SetAllEnabled(false);
  // Leaves both flags on. Beta has to be enabled here for its absence from the results to prove
  // that alpha switched it off.
  registry_.SetAllEnabled(true);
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
  EXPECT_FALSE(registry_.IsEnabled("gamma"));

  // alpha runs first and disables beta, which is then skipped.
  InitResults results;
  registry_.NotifyAppCreated(*app_, &results);
  EXPECT_EQ(results, (InitResults{{"alpha", kInitResultSuccess}}));
  EXPECT_THAT(g_calls, IsEmpty());
  EXPECT_FALSE(registry_.IsEnabled("beta"));
}

}  // namespace
}  // namespace nimbus
