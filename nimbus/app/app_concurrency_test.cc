// The app model used from several threads at once.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/callback.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "nimbus/runtime/scheduler.h"
#include "testing/run_together.h"

namespace nimbus {
namespace {

using LogLine = test_support::TestLogCapture::Line;
using test_support::ScopedAppDataFolder;
using ::testing::Each;
using ::testing::Eq;
using ::testing::SizeIs;

AppOptions FullOptions() {
  AppOptions options;
  options.package_name = "alpha";
  options.api_key = "key";
  options.app_id = "app";
  options.project_id = "project";
  return options;
}

using kinly::test_support::RunTogether;

class AppConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteLibraryRegistry(); }
  void TearDown() override { DestroyAllApps(); }

  ScopedAppDataFolder folder_;
  test_support::TestLogCapture log_{kLogLevelWarning};
};

// Racing creations of one name never end the process: every caller gets the
// one registered app, and every loser logs that the name was taken.
TEST_F(AppConcurrencyTest, OneNameFromManyThreadsGivesOneApp) {
  constexpr int kThreads = 6;
  for (int round = 0; round < 10; ++round) {
    log_.Clear();
    std::vector<App*> created(kThreads, nullptr);
    RunTogether(kThreads, [this, &created](int i) {
      created[i] = App::Create(FullOptions(), "shared", folder_);
    });
    ASSERT_NE(created[0], nullptr);
    EXPECT_THAT(created, Each(Eq(created[0])));
    EXPECT_THAT(ListApps(), ::testing::ElementsAre(created[0]));
    EXPECT_THAT(log_.lines(),
                Each(Eq(LogLine{kLogLevelError,
                                "App shared already created, options will "
                                "not be applied."})));
    EXPECT_THAT(log_.lines(), SizeIs(kThreads - 1));
    ASSERT_TRUE(created[0]->heartbeat_controller()->WaitForPendingJobs());
    DestroyAllApps();
  }
}

// Creations under different names, library recordings and readers of the
// registries all at once.
TEST_F(AppConcurrencyTest, RegistriesServeManyThreads) {
  constexpr int kCreators = 4;
  std::atomic<bool> done{false};
  std::thread reader([&done] {
    while (!done.load()) {
      for (App* app : ListApps()) EXPECT_EQ(LookupApp(app->name()), app);
      UserAgent();
      AnyApp();
    }
  });
  RunTogether(kCreators + 1, [this](int i) {
    if (i == kCreators) {
      for (int v = 0; v < 50; ++v) {
        SetLibraryVersion("plugin-" + std::to_string(v % 5), "1");
      }
      return;
    }
    for (int n = 0; n < 5; ++n) {
      App* app = App::Create(FullOptions(),
                             "app-" + std::to_string(i) + "-" + std::to_string(n), folder_);
      ASSERT_NE(app, nullptr);
    }
  });
  done = true;
  reader.join();

  std::vector<App*> apps = ListApps();
  ASSERT_THAT(apps, SizeIs(kCreators * 5));
  for (size_t i = 1; i < apps.size(); ++i) {
    EXPECT_LT(apps[i - 1]->name(), apps[i]->name());
  }
  for (App* app : apps) {
    ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
  }
  EXPECT_EQ(LibraryVersion("plugin-4"), "1");
  EXPECT_THAT(log_.lines(), ::testing::IsEmpty());
}

// An app is deleted by another thread the moment it can be looked up. It
// must be complete by then: its deletion unregisters it, and nothing of the
// creating call touches it afterwards.
TEST_F(AppConcurrencyTest, AppDeletedAsSoonAsItIsVisibleLeavesNoEntry) {
  for (int round = 0; round < 20; ++round) {
    std::thread deleter([] {
      App* app;
      while ((app = LookupApp("racing")) == nullptr) std::this_thread::yield();
      EXPECT_NE(app->heartbeat_controller(), nullptr);
      delete app;
    });
    EXPECT_NE(App::Create(FullOptions(), "racing", folder_), nullptr);
    deleter.join();
    ASSERT_THAT(ListApps(), ::testing::IsEmpty()) << round;
    EXPECT_FALSE(callback::IsInitialized());
  }
  EXPECT_THAT(log_.lines(), ::testing::IsEmpty());
}

// Many apps, each with its first heartbeat written, hold no thread while
// idle: every controller's worker leaves once its queue is empty. A new
// heartbeat starts one again and is recorded.
TEST_F(AppConcurrencyTest, IdleAppsHoldNoWorker) {
  constexpr int kApps = 40;
  std::vector<App*> apps;
  for (int i = 0; i < kApps; ++i) {
    apps.push_back(App::Create(FullOptions(), "idle-" + std::to_string(i), folder_));
    ASSERT_NE(apps.back(), nullptr);
  }
  for (App* app : apps) ASSERT_TRUE(app->heartbeat_controller()->WaitForPendingJobs());
  // Each worker leaves right after its last job; the bound only turns one
  // that never leaves into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (scheduler::Scheduler::LiveWorkers() != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(scheduler::Scheduler::LiveWorkers(), 0u);

  apps.front()->heartbeat_controller()->LogHeartbeat();
  EXPECT_TRUE(apps.front()->heartbeat_controller()->WaitForPendingJobs());
  EXPECT_THAT(log_.lines(), ::testing::IsEmpty());
}

// Creators, deleters (each app is deleted by exactly one thread, as soon as
// it is visible) and a reader of the lists run at once; at the end the
// registry is empty and the callback module released.
TEST_F(AppConcurrencyTest, CreateDeleteAndListFromManyThreads) {
  constexpr int kPairs = 2;
  constexpr int kAppsPerPair = 15;
  std::atomic<bool> done{false};
  std::thread reader([&done] {
    while (!done.load()) {
      EXPECT_LE(ListApps().size(), static_cast<size_t>(kPairs * kAppsPerPair));
      AnyApp();
      UserAgent();
    }
  });
  RunTogether(kPairs * 2, [this](int i) {
    const int pair = i / 2;
    for (int n = 0; n < kAppsPerPair; ++n) {
      const std::string name = "app-" + std::to_string(pair) + "-" + std::to_string(n);
      if (i % 2 == 0) {
        EXPECT_NE(App::Create(FullOptions(), name, folder_), nullptr);
      } else {
        App* app;
        while ((app = LookupApp(name)) == nullptr) std::this_thread::yield();
        delete app;
      }
    }
  });
  done = true;
  reader.join();
  EXPECT_THAT(ListApps(), ::testing::IsEmpty());
  EXPECT_FALSE(callback::IsInitialized());
  EXPECT_THAT(log_.lines(), ::testing::IsEmpty());
}

class FixedDate : public heartbeat::DateProvider {
 public:
  std::string GetDate() const override { return "2026-05-10"; }
};

TEST_F(AppConcurrencyTest, HeartbeatsFromManyThreadsRecordOneDay) {
  SetLibraryVersion("kinly-test", "1");
  FixedDate date;
  heartbeat::HeartbeatController controller("pkg.concurrent",
                                            GetSystemLogger(), date, folder_);
  RunTogether(4, [&controller](int) {
    for (int n = 0; n < 10; ++n) controller.LogHeartbeat();
  });
  ASSERT_TRUE(controller.WaitForPendingJobs());
  heartbeat::StoredHeartbeats stored;
  ASSERT_TRUE(controller.storage().ReadHeartbeats(&stored));
  EXPECT_THAT(stored.heartbeats["kinly-test/1"],
              ::testing::ElementsAre("2026-05-10"));
}

}  // namespace
}  // namespace nimbus
