// Threads for long-running tasks, kept for reuse: the scheduler's workers run
// on them.
//
// A task runs on a thread of its own for as long as it takes (a scheduler's
// worker loop can wait and run for hours), so tasks never queue behind each
// other. `Run` hands the task to a thread that waits for one, or starts a new
// thread when none waits. A thread whose task has ended waits for the next
// one if fewer than `kMaxIdleThreads` threads wait already; otherwise it ends.
// So a program that starts a task every few milliseconds (an app created per
// message) pays for a thread start only when every pool thread is busy, and
// the process never holds more than `kMaxIdleThreads` threads that do
// nothing, however many tasks it has run.
//
// Threads: any thread may call every operation. The pool takes its own lock
// only briefly and never while a task runs, so a caller may hold its own lock
// around `Run` (the scheduler does) as long as no task waits for that lock
// before it could have been handed over.
#ifndef NIMBUS_RUNTIME_WORKER_POOL_H_
#define NIMBUS_RUNTIME_WORKER_POOL_H_

#include <cstddef>
#include <deque>
#include <functional>

#include "base/no_destructor.h"
#include "base/std_mutex.h"
#include "base/thread_annotations.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {

class WorkerPool {
 public:
  static constexpr size_t kMaxIdleThreads = 2;

  // The process's pool: built on first use, never destroyed (its threads may
  // outlive every other object).
  static WorkerPool& Shared();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a pool thread. A thread that cannot be started raises the
  // standard thread facility's error and the task does not run.
  void Run(std::function<void()> task);

  // Diagnostics: threads of the pool alive now, and those of them that wait
  // for a task.
  size_t Threads() const;
  size_t IdleThreads() const;

  // How the pool starts a thread: runs `body` on a new thread of its own,
  // which nobody joins, or throws (std::system_error, as std::thread does)
  // when none can be started; then `body` never runs.
  using ThreadStarter = void (*)(std::function<void()> body);

  // Test seam: every pool starts its new threads with `starter` from now on
  // (null: a detached std::thread, the default). Returns the starter it
  // replaces. Tests use it to make a thread start fail, or to hand threads
  // to a controlled scheduler.
  static ThreadStarter SetThreadStarterForTesting(ThreadStarter starter);

 private:
  WorkerPool() = default;
  ~WorkerPool() = default;
  template <typename T>
  friend class kinly::NoDestructor;

  void ThreadLoop(std::function<void()> task);

  // A leaf lock held for a few steps: the standard mutex makes no kernel call
  // while it is free, where the library's kernel-object Mutex costs a kernel
  // round trip (under Wine, one to the Wine server) for each lock and unlock.
  mutable kinly::StdMutex mutex_;
  // Tasks handed to waiting threads, one per post of `wake_`; only woken
  // threads take them, so a woken thread always finds one.
  std::deque<std::function<void()>> handed_over_ GUARDED_BY(mutex_);
  size_t threads_ GUARDED_BY(mutex_) = 0;
  size_t idle_ GUARDED_BY(mutex_) = 0;  // waiting and not yet handed a task
  Semaphore wake_{0};
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_WORKER_POOL_H_
