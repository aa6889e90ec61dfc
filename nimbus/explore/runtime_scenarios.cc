// The worker pool, the callback module, the cleanup registry and the log.
//
// Invariants:
//   - pool: every task handed to the pool runs exactly once, and at the end
//     every pool thread waits for work or has ended (checked by the
//     explorer after each run);
//   - callbacks: once RemoveCallback has returned, the removed callback
//     neither runs nor is running; a blocking callback returns whether it
//     ran or was dropped; no callback runs twice;
//   - cleanup registry: once RemoveObject (or DetachObject and
//     AwaitAction) has returned, the object's action neither runs nor is
//     running; every other action runs once; no lock-order cycle between an
//     object's lock and the registry's;
//   - log: a callback always receives its own data; once LogSetCallback has
//     returned, nothing runs in the callback it replaced (its data may go).
#include <memory>
#include <string>
#include <vector>

#include "base/explorable.h"
#include "base/std_mutex.h"
#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"
#include "nimbus/runtime/callback.h"
#include "nimbus/runtime/cleanup_registry.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"
#include "nimbus/runtime/worker_pool.h"

namespace nimbus {
namespace explore {
namespace {

// --- locks ---

// Three threads enter one lock five times each (thirty scheduling points);
// never two inside at once. Also the explorer's speed measure
// (explore_benchmark.cc).
template <typename Lock, typename Guard>
void ThreeThreadsOneLock(Lock& lock) {
  int inside = 0;
  int entries = 0;
  auto enter_five_times = [&] {
    for (int i = 0; i < 5; ++i) {
      Guard guard(lock);
      ++inside;
      Check(inside == 1, "two threads inside one lock");
      ++entries;
      --inside;
    }
  };
  RunThreads({enter_five_times, enter_five_times, enter_five_times});
  Check(entries == 15, "a lock entry was lost");
}

void RecursiveMutex() {
  Mutex mutex(Mutex::kModeRecursive);
  ThreeThreadsOneLock<Mutex, MutexLock>(mutex);
}

void NonRecursiveMutex() {
  Mutex mutex(Mutex::kModeNonRecursive);
  ThreeThreadsOneLock<Mutex, MutexLock>(mutex);
}

void StandardMutex() {
  kinly::StdMutex mutex;
  ThreeThreadsOneLock<kinly::StdMutex, kinly::StdMutexLock<kinly::StdMutex>>(mutex);
}

// --- worker pool ---

// `tasks[i]` is how many tasks thread i hands to the pool; a task with
// `nested` hands one more from inside.
struct PoolCase {
  const char* name;
  std::vector<int> tasks;
  bool nested;
};

void RunPoolCase(const PoolCase& c) {
  int total = 0;
  for (int count : c.tasks) total += count * (c.nested ? 2 : 1);
  std::vector<int> runs(static_cast<size_t>(total), 0);
  Semaphore done(0);
  int next = 0;
  auto task_for = [&](int index) {
    return [&runs, &done, index] {
      ++runs[static_cast<size_t>(index)];
      done.Post();
    };
  };
  std::vector<std::function<void()>> threads;
  for (int count : c.tasks) {
    threads.push_back([&, count] {
      for (int i = 0; i < count; ++i) {
        const int index = next++;
        if (!c.nested) {
          WorkerPool::Shared().Run(task_for(index));
          continue;
        }
        const int inner = next++;
        WorkerPool::Shared().Run([&, index, inner] {
          WorkerPool::Shared().Run(task_for(inner));
          task_for(index)();
        });
      }
    });
  }
  RunThreads(threads);
  for (int i = 0; i < total; ++i) done.Wait();
  for (int count : runs) Check(count == 1, "a pool task ran " + std::to_string(count) + " times");
}

const PoolCase kPoolCases[] = {
    {"two_callers", {1, 1}, false},
    {"reuse_idle_threads", {2, 1}, false},
    {"nested_run", {1, 1}, true},
};

// --- callback module ---

struct CallbackWorld {
  kinly::Atomic<bool> removed{false};
  int runs = 0;
};

class CheckedCallback : public callback::Callback {
 public:
  explicit CheckedCallback(CallbackWorld& world) : world_(world) {}
  void Run() override {
    Check(!world_.removed.load(), "a removed callback started after RemoveCallback returned");
    ++world_.runs;
    Point();
    Check(!world_.removed.load(), "a removed callback still ran after RemoveCallback returned");
  }

 private:
  CallbackWorld& world_;
};

void ReleaseCallbackModule() {
  while (callback::IsInitialized()) callback::Terminate(true);
}

// One thread adds a callback and removes it; the other dispatches.
void AddRemoveVsDispatch() {
  callback::Initialize();
  CallbackWorld world;
  RunThreads({
      [&world] {
        const callback::CallbackHandle handle =
            callback::AddCallback(std::make_unique<CheckedCallback>(world));
        callback::RemoveCallback(handle);
        world.removed.store(true);
      },
      [] { callback::DispatchCallbacks(); },
  });
  Check(world.runs <= 1, "a callback ran twice");
  ReleaseCallbackModule();
}

// Two dispatchers and a remover of one of two callbacks.
void TwoDispatchersAndARemover() {
  callback::Initialize();
  CallbackWorld removed_world;
  CallbackWorld kept_world;
  const callback::CallbackHandle handle =
      callback::AddCallback(std::make_unique<CheckedCallback>(removed_world));
  callback::AddCallback(std::make_unique<CheckedCallback>(kept_world));
  RunThreads({
      [&] {
        callback::RemoveCallback(handle);
        removed_world.removed.store(true);
      },
      [] { callback::DispatchCallbacks(); },
      [] { callback::DispatchCallbacks(); },
  });
  callback::DispatchCallbacks();
  Check(kept_world.runs == 1, "a callback that was not removed did not run exactly once");
  ReleaseCallbackModule();
}

// A blocking callback returns whether a dispatch ran it or a flush dropped it.
void BlockingVsFlush() {
  callback::Initialize();
  callback::Initialize();
  int runs = 0;
  kinly::Atomic<bool> returned{false};
  RunThreads({
      [&] {
        callback::AddBlockingCallback(
            std::make_unique<callback::CallbackStdFunction>([&runs] { ++runs; }));
        returned.store(true);
      },
      [&returned] {
        // Dispatches until the blocking call has returned, so that it is
        // always either run or dropped.
        while (!returned.load()) {
          callback::DispatchCallbacks();
          SleepMillis(1);
        }
      },
      [] { callback::Terminate(true); },
  });
  Check(runs <= 1, "a blocking callback ran twice");
  ReleaseCallbackModule();
}

// --- cleanup registry ---

struct CleanupObject {
  Mutex mutex{Mutex::kModeNonRecursive};
  kinly::Atomic<bool> gone{false};
  int actions = 0;
};

void CleanupAction(void* pointer) {
  auto* object = static_cast<CleanupObject*>(pointer);
  Check(!object->gone.load(), "a cleanup action started after its object was removed");
  MutexLock lock(object->mutex);
  ++object->actions;
  Point();
  Check(!object->gone.load(), "a cleanup action still ran after its object was removed");
}

// One thread removes one object (plainly, or by detaching under the
// object's own lock and awaiting after it), another runs the cleanup.
void RemoveVsRunCleanup(bool detach_under_lock) {
  CleanupRegistry registry;
  CleanupObject removed;
  CleanupObject kept;
  registry.AddObject(&removed, &CleanupAction);
  registry.AddObject(&kept, &CleanupAction);
  RunThreads({
      [&] {
        if (!detach_under_lock) {
          registry.RemoveObject(&removed);
        } else {
          bool detached;
          {
            MutexLock lock(removed.mutex);
            detached = registry.DetachObject(&removed);
          }
          if (!detached) registry.AwaitAction(&removed);
        }
        removed.gone.store(true);
      },
      [&] { registry.RunCleanup(); },
  });
  Check(kept.actions == 1, "an action of an object left registered did not run once");
  Check(removed.actions <= 1, "an action ran twice");
}

// Two threads run the cleanup while a third removes an object: whichever
// RunCleanup call returns, every action of the objects left registered has
// run by then, and only once.
void RunTwiceVsRemove() {
  CleanupRegistry registry;
  CleanupObject removed;
  CleanupObject kept;
  registry.AddObject(&removed, &CleanupAction);
  registry.AddObject(&kept, &CleanupAction);
  auto run = [&] {
    registry.RunCleanup();
    Check(kept.actions == 1, "RunCleanup returned before every action had run");
  };
  RunThreads({run, run, [&] {
                registry.RemoveObject(&removed);
                removed.gone.store(true);
              }});
  Check(removed.actions <= 1, "an action ran twice");
}

// --- log ---

struct Sink {
  explicit Sink(int sink_tag) : tag(sink_tag) {}
  const int tag;
  kinly::Atomic<bool> gone{false};
};

template <int kTag>
void SinkCallback(LogLevel, const char*, void* data) {
  auto* sink = static_cast<Sink*>(data);
  Check(sink->tag == kTag, "a log callback received another callback's data");
  Check(!sink->gone.load(), "a replaced log callback was called after LogSetCallback returned");
  Point();
  Check(!sink->gone.load(), "a replaced log callback still ran after LogSetCallback returned");
}

// Set a callback, log, set another (and let the first one's data go), and
// set again, on three threads.
void SetVsLogVsSetAgain() {
  void* saved_data = nullptr;
  const LogCallback saved = LogGetCallback(&saved_data);
  auto first = std::make_unique<Sink>(1);
  auto second = std::make_unique<Sink>(2);
  auto third = std::make_unique<Sink>(3);
  LogSetCallback(&SinkCallback<1>, first.get());
  RunThreads({
      [] { LogWarning("one"); },
      [&] {
        LogSetCallback(&SinkCallback<2>, second.get());
        first->gone.store(true);
      },
      [&] {
        LogInfo("two");
        LogSetCallback(&SinkCallback<3>, third.get());
      },
  });
  LogSetCallback(saved, saved_data);
}

}  // namespace

std::vector<Scenario> LockScenarios() {
  return {
      {"mutex.recursive_three_threads", &RecursiveMutex, false},
      {"mutex.non_recursive_three_threads", &NonRecursiveMutex, false},
      {"mutex.std_mutex_three_threads", &StandardMutex, false},
  };
}

std::vector<Scenario> WorkerPoolScenarios() {
  std::vector<Scenario> scenarios;
  for (const PoolCase& c : kPoolCases) {
    scenarios.push_back({std::string("worker_pool.") + c.name, [&c] { RunPoolCase(c); }, false});
  }
  return scenarios;
}

std::vector<Scenario> CallbackScenarios() {
  return {
      {"callback.add_remove_vs_dispatch", &AddRemoveVsDispatch, true},
      {"callback.two_dispatchers_and_a_remover", &TwoDispatchersAndARemover, false},
      {"callback.blocking_vs_flush", &BlockingVsFlush, false},
  };
}

std::vector<Scenario> CleanupRegistryScenarios() {
  return {
      {"cleanup_registry.remove_vs_run", [] { RemoveVsRunCleanup(false); }, true},
      {"cleanup_registry.detach_under_lock_vs_run", [] { RemoveVsRunCleanup(true); }, true},
      {"cleanup_registry.run_twice_vs_remove", &RunTwiceVsRemove, false},
  };
}

std::vector<Scenario> LogScenarios() {
  return {{"log.set_vs_log_vs_set_again", &SetVsLogVsSetAgain, false}};
}

}  // namespace explore
}  // namespace nimbus
