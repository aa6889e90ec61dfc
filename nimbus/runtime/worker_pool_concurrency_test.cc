#include "nimbus/runtime/worker_pool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace {

// Long enough never to run out on a busy machine; reaching it means failure.
constexpr int kPatienceMs = 60000;

// Waits until `done` holds; false if it does not within the patience.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

WorkerPool& Pool() { return WorkerPool::Shared(); }

// Every task runs on a thread of its own while it lasts: tasks that wait for
// each other all run at once, none on the caller's thread. When they end the
// pool keeps at most kMaxIdleThreads of those threads.
TEST(WorkerPoolTest, TasksRunAtOnceAndAtMostAFewThreadsStay) {
  constexpr int kTasks = 6;
  Semaphore started(0);
  Semaphore gate(0);
  Mutex mutex(Mutex::kModeNonRecursive);
  std::vector<std::thread::id> ids;
  for (int i = 0; i < kTasks; ++i) {
    Pool().Run([&] {
      {
        MutexLock lock(mutex);
        ids.push_back(std::this_thread::get_id());
      }
      started.Post();
      gate.Wait();
    });
  }
  // All started before any may end: each has a thread.
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(started.TimedWait(kPatienceMs));
  EXPECT_GE(Pool().Threads(), static_cast<size_t>(kTasks));
  EXPECT_EQ(Pool().IdleThreads(), 0u);
  {
    MutexLock lock(mutex);
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_NE(ids[i], std::this_thread::get_id());
      for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
    }
  }
  for (int i = 0; i < kTasks; ++i) gate.Post();
  // Every thread left waits again once every task has ended.
  ASSERT_TRUE(WaitUntil([] { return Pool().IdleThreads() == Pool().Threads(); }));
  EXPECT_EQ(Pool().Threads(), WorkerPool::kMaxIdleThreads);
}

// A task given while a pool thread waits runs on that thread: no thread is
// started for it. What a task holds is let go when it ends.
TEST(WorkerPoolTest, WaitingThreadTakesTheNextTask) {
  Semaphore ran(0);
  std::thread::id first;
  Pool().Run([&] {
    first = std::this_thread::get_id();
    ran.Post();
  });
  ASSERT_TRUE(ran.TimedWait(kPatienceMs));
  // Once every pool thread waits, the one that ran it is among them.
  ASSERT_TRUE(WaitUntil([] { return Pool().IdleThreads() == Pool().Threads(); }));
  const size_t threads = Pool().Threads();
  const size_t idle = Pool().IdleThreads();

  // With every waiting thread busy, the next task needs a new thread.
  std::vector<std::thread::id> ids(idle + 1);
  Semaphore started(0);
  Semaphore gate(0);
  auto held = std::make_shared<int>(0);
  for (size_t i = 0; i < idle; ++i) {
    Pool().Run([&, i, held] {
      ids[i] = std::this_thread::get_id();
      started.Post();
      gate.Wait();
    });
  }
  for (size_t i = 0; i < idle; ++i) ASSERT_TRUE(started.TimedWait(kPatienceMs));
  EXPECT_EQ(Pool().Threads(), threads);
  EXPECT_EQ(Pool().IdleThreads(), 0u);
  bool ran_on_first = false;
  for (size_t i = 0; i < idle; ++i) ran_on_first = ran_on_first || ids[i] == first;
  EXPECT_TRUE(ran_on_first);
  Pool().Run([&] {
    ids[idle] = std::this_thread::get_id();
    started.Post();
    gate.Wait();
  });
  ASSERT_TRUE(started.TimedWait(kPatienceMs));
  EXPECT_EQ(Pool().Threads(), threads + 1);
  for (size_t i = 0; i <= idle; ++i) gate.Post();
  // Every thread left waits again once every task has ended.
  ASSERT_TRUE(WaitUntil([] { return Pool().IdleThreads() == Pool().Threads(); }));
  EXPECT_EQ(Pool().IdleThreads(), WorkerPool::kMaxIdleThreads);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace nimbus
