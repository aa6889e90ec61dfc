// Futures, the heartbeat controller and the app registry.
//
// Invariants:
//   - futures: completing, releasing and destroying the API from several
//     threads takes no locks in a cycle (a deadlock fails the run), runs every
//     completion callback exactly once, and leaves every Future empty;
//   - heartbeat controller: once Shutdown has returned, no job runs; a
//     heartbeat logged against shutdown and deletion neither deadlocks nor
//     touches a deleted controller (ASan);
//   - app registry: an app that another thread can find is complete (it has
//     its heartbeat controller) and may be deleted at once; creating, looking
//     up and deleting one name from several threads leaves the registry empty
//     and the callback module released.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/explorable.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/heartbeat/date_provider.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"
#include "nimbus/future/future.h"
#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/runtime/callback.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace explore {
namespace {

// --- futures ---

// kAddCallback registers a second completion callback on a copy of the
// Future (before or after the completion: it runs once either way).
enum class FutureOp { kComplete, kRelease, kDestroyApi, kCopyAndRelease, kAddCallback };

struct FutureCase {
  const char* name;
  std::vector<std::vector<FutureOp>> threads;
};

void RunFutureCase(const FutureCase& c) {
  auto* api = new ReferenceCountedFutureImpl(1);
  const FutureHandle handle = api->Allocate(0);
  Future future(api, handle);
  int callbacks = 0;
  int late_callbacks = 0;
  bool late_added = false;
  future.OnCompletion([&callbacks](const Future&) { ++callbacks; });
  bool completed = false;
  bool destroyed = false;
  std::vector<std::function<void()>> threads;
  for (const auto& ops : c.threads) {
    threads.push_back([&, ops] {
      for (FutureOp op : ops) {
        switch (op) {
          case FutureOp::kComplete:
            api->Complete(handle, 0);
            completed = true;
            break;
          case FutureOp::kRelease:
            future.Release();
            break;
          case FutureOp::kCopyAndRelease: {
            Future copy = future;
            copy.Release();
            break;
          }
          case FutureOp::kDestroyApi:
            delete api;
            destroyed = true;
            break;
          case FutureOp::kAddCallback: {
            // An empty copy (the Future was released first) registers nothing.
            Future copy = future;
            late_added = copy.api() != nullptr;
            copy.OnCompletion([&late_callbacks](const Future&) { ++late_callbacks; });
            break;
          }
        }
      }
    });
  }
  RunThreads(threads);
  if (!destroyed) {
    future.Release();
    delete api;
  }
  Check(future.api() == nullptr, "a Future still names its API after the API was destroyed");
  if (completed) {
    Check(callbacks == 1,
          "a completion callback ran " + std::to_string(callbacks) + " times, not once");
    if (late_added) {
      Check(late_callbacks == 1, "a completion callback registered around the completion ran " +
                                     std::to_string(late_callbacks) + " times, not once");
    }
  }
}

using F = FutureOp;
const FutureCase kFutureCases[] = {
    {"complete_vs_release", {{F::kComplete}, {F::kRelease}}},
    {"release_vs_api_destruction", {{F::kRelease}, {F::kDestroyApi}}},
    {"copy_vs_complete", {{F::kCopyAndRelease}, {F::kComplete}}},
    {"add_callback_vs_complete_vs_release", {{F::kAddCallback}, {F::kComplete}, {F::kRelease}}},
    // A Future may be released on any thread while its API is destroyed (no
    // other call may race the destruction).
    {"release_twice_vs_api_destruction", {{F::kRelease}, {F::kRelease}, {F::kDestroyApi}}},
};

// --- a private application-data folder and a fixed date ---

class ExploreFileSystem;
ExploreFileSystem& Files();

// The process's own folder under the system's temporary folder, made once
// outside any run and removed at exit; retries sleep in virtual time.
class ExploreFileSystem : public FileSystemWrapper {
 public:
  ExploreFileSystem() : FileSystemWrapper(FileSystem::Default()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kinly-explore-XXXXXX";
    folder_ = mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
    if (!folder_.empty()) std::atexit(&RemoveFolder);
  }
  static void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Files().folder_, ignored);
  }
  int32_t LocalAppDataFolder(NativeString* path) override {
    if (folder_.empty()) return 1;
    *path = folder_;
    return 0;
  }
  void SleepBeforeRetry(uint32_t milliseconds) override { SleepMillis(milliseconds); }

 private:
  std::string folder_;
};

ExploreFileSystem& Files() {
  static auto* files = new ExploreFileSystem;
  return *files;
}
// Made before main: no run may be the first to ask.
const bool g_files_made = (Files(), true);

class FixedDate : public heartbeat::DateProvider {
 public:
  std::string GetDate() const override { return "2026-12-18"; }
};

// --- heartbeat controller ---

// The controller is deleted by the scenario's body once the threads are
// done with it (deleting it under another thread's call is the caller's
// fault); its jobs may still be queued or running then.
enum class HeartbeatOp { kLog, kShutdown };

struct HeartbeatCase {
  const char* name;
  std::vector<std::vector<HeartbeatOp>> threads;
};

void RunHeartbeatCase(const HeartbeatCase& c) {
  Logger logger(nullptr);
  FixedDate date;
  auto* controller = new heartbeat::HeartbeatController("explore.heartbeat", logger, date, Files());
  kinly::Atomic<bool> shut_down{false};
  controller->RunJob([&shut_down](heartbeat::HeartbeatStorage&, const heartbeat::DateProvider&) {
    Check(!shut_down.load(), "a heartbeat job ran after Shutdown returned");
  });
  std::vector<std::function<void()>> threads;
  for (const auto& ops : c.threads) {
    threads.push_back([&, ops] {
      for (HeartbeatOp op : ops) {
        switch (op) {
          case HeartbeatOp::kLog:
            controller->LogHeartbeat();
            controller->RunJob([&shut_down](heartbeat::HeartbeatStorage&,
                                            const heartbeat::DateProvider&) {
              Check(!shut_down.load(), "a heartbeat job ran after Shutdown returned");
            });
            break;
          case HeartbeatOp::kShutdown:
            controller->Shutdown();
            shut_down.store(true);
            break;
        }
      }
    });
  }
  RunThreads(threads);
  delete controller;
}

using H = HeartbeatOp;
const HeartbeatCase kHeartbeatCases[] = {
    {"log_vs_shutdown", {{H::kLog}, {H::kShutdown}}},
    {"log_twice_vs_delete", {{H::kLog, H::kLog}}},
    {"log_vs_log_vs_shutdown", {{H::kLog}, {H::kLog}, {H::kShutdown}}},
};

// --- app registry ---

AppOptions Options() {
  AppOptions options;
  options.package_name = "explore";
  options.api_key = "key";
  options.app_id = "app";
  options.project_id = "project";
  return options;
}

// Waits (in virtual time) until the app is visible, then deletes it.
void FindAndDelete(const char* name, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (App* app = LookupApp(name)) {
      Check(app->heartbeat_controller() != nullptr,
            "another thread found an app before it was complete");
      delete app;
      return;
    }
    SleepMillis(1);
  }
}

void CreateVsDeleteVsLookup() {
  App* created = nullptr;
  RunThreads({
      [&created] { created = App::Create(Options(), "explored", Files()); },
      [] { FindAndDelete("explored", 3); },
      [] {
        App* found = LookupApp("explored");
        (void)found;
        ListApps();
      },
  });
  Check(created != nullptr, "App::Create failed");
  if (App* left = LookupApp("explored")) delete left;
  Check(ListApps().empty(), "the registry is not empty after every app was deleted");
  Check(!callback::IsInitialized(), "the callback module is still held after the last app went");
}

void CreateTwiceVsDelete() {
  App* first = nullptr;
  App* second = nullptr;
  RunThreads({
      [&first] { first = App::Create(Options(), "twice", Files()); },
      [&second] { second = App::Create(Options(), "twice", Files()); },
  });
  Check(first != nullptr && first == second, "two creations of one name answered two apps");
  delete first;
  Check(ListApps().empty(), "the registry is not empty after every app was deleted");
  Check(!callback::IsInitialized(), "the callback module is still held after the last app went");
}

}  // namespace

std::vector<Scenario> FutureScenarios() {
  std::vector<Scenario> scenarios;
  for (const FutureCase& c : kFutureCases) {
    scenarios.push_back({std::string("futures.") + c.name, [&c] { RunFutureCase(c); }, false});
  }
  return scenarios;
}

std::vector<Scenario> HeartbeatScenarios() {
  std::vector<Scenario> scenarios;
  for (const HeartbeatCase& c : kHeartbeatCases) {
    scenarios.push_back({std::string("heartbeat.") + c.name, [&c] { RunHeartbeatCase(c); }, false});
  }
  return scenarios;
}

std::vector<Scenario> AppRegistryScenarios() {
  return {
      {"app_registry.create_vs_delete_vs_lookup", &CreateVsDeleteVsLookup, false},
      {"app_registry.create_twice", &CreateTwiceVsDelete, false},
  };
}

}  // namespace explore
}  // namespace nimbus
