// Contract of the locks and semaphores, run against this configuration's
// platform implementation (Win32 kernel objects under Wine, the POSIX
// emulation natively). Blocking is observed deterministically with zero-time
// waits from another thread, never with sleeps.
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/platform.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace {

using platform::WaitResult;

// Runs `fn` on another thread and waits for it.
template <typename Fn>
void OnOtherThread(Fn fn) {
  std::thread thread(fn);
  thread.join();
}

TEST(KernelMutexTest, RecursiveOwnershipAndRelease) {
  platform::KernelHandle mutex = platform::CreateKernelMutex();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(platform::WaitKernelObject(mutex.get(), platform::kInfiniteWait),
            WaitResult::kSignaled);
  // The owner acquires again at once; another thread times out.
  ASSERT_EQ(platform::WaitKernelObject(mutex.get(), 0), WaitResult::kSignaled);
  OnOtherThread([&] {
    EXPECT_EQ(platform::WaitKernelObject(mutex.get(), 0), WaitResult::kTimeout);
    EXPECT_EQ(platform::WaitKernelObject(mutex.get(), 5), WaitResult::kTimeout);
    // Only the owner may release.
    EXPECT_FALSE(platform::ReleaseKernelMutex(mutex.get()));
  });
  EXPECT_TRUE(platform::ReleaseKernelMutex(mutex.get()));
  OnOtherThread([&] {
    EXPECT_EQ(platform::WaitKernelObject(mutex.get(), 0), WaitResult::kTimeout);
  });
  EXPECT_TRUE(platform::ReleaseKernelMutex(mutex.get()));
  EXPECT_FALSE(platform::ReleaseKernelMutex(mutex.get()));
  OnOtherThread([&] {
    EXPECT_EQ(platform::WaitKernelObject(mutex.get(), 0), WaitResult::kSignaled);
    EXPECT_TRUE(platform::ReleaseKernelMutex(mutex.get()));
  });
}

TEST(KernelSemaphoreTest, CountsAndLimits) {
  struct Case {
    int32_t initial;
    int32_t maximum;
    bool valid;
  } const cases[] = {
      {0, 1, true}, {1, 1, true}, {3, Semaphore::kMaxCount, true},
      {-1, 1, false}, {2, 1, false}, {0, 0, false},
  };
  for (const Case& c : cases) {
    platform::KernelHandle sem = platform::CreateKernelSemaphore(c.initial, c.maximum);
    EXPECT_EQ(sem != nullptr, c.valid) << c.initial << "/" << c.maximum;
    if (!sem) continue;
    int taken = 0;
    while (platform::WaitKernelObject(sem.get(), 0) == WaitResult::kSignaled) ++taken;
    EXPECT_EQ(taken, c.initial);
  }

  platform::KernelHandle sem = platform::CreateKernelSemaphore(0, 2);
  EXPECT_TRUE(platform::ReleaseKernelSemaphore(sem.get(), 2));
  // Over the maximum: refused, count unchanged.
  EXPECT_FALSE(platform::ReleaseKernelSemaphore(sem.get(), 1));
  EXPECT_EQ(platform::WaitKernelObject(sem.get(), 0), WaitResult::kSignaled);
  EXPECT_EQ(platform::WaitKernelObject(sem.get(), 0), WaitResult::kSignaled);
  EXPECT_EQ(platform::WaitKernelObject(sem.get(), 0), WaitResult::kTimeout);
}

TEST(KernelObjectTest, NullObjectFailsEveryCall) {
  EXPECT_EQ(platform::WaitKernelObject(nullptr, 0), WaitResult::kFailed);
  EXPECT_EQ(platform::WaitKernelObject(nullptr, platform::kInfiniteWait), WaitResult::kFailed);
  EXPECT_FALSE(platform::ReleaseKernelMutex(nullptr));
  EXPECT_FALSE(platform::ReleaseKernelSemaphore(nullptr, 1));
}

// These two tests take a recursive mutex twice and release a mutex on
// another thread than the one that took it: exactly what the mutex allows and
// the compile-time lock analysis cannot model.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

TEST(MutexTest, RecursiveMutexNeedsEveryUnlock) {
  Mutex mutex(Mutex::kModeRecursive);
  EXPECT_EQ(mutex.mode(), Mutex::kModeRecursive);
  mutex.Lock();
  mutex.Lock();
  mutex.Unlock();

  // Still held once: the waiter gets in only after the last unlock, which
  // it sees by the flag set just before that unlock. No wait is timed: a
  // mutex that let it in early fails whenever the waiter runs first.
  Semaphore waiter_started(0);
  Semaphore entered(0);
  std::atomic<bool> last_unlock_done{false};
  std::atomic<bool> entered_after_last_unlock{false};
  std::thread waiter([&] {
    waiter_started.Post();
    MutexLock lock(mutex);
    entered_after_last_unlock = last_unlock_done.load();
    entered.Post();
  });
  waiter_started.Wait();
  last_unlock_done = true;
  mutex.Unlock();
  entered.Wait();
  waiter.join();
  EXPECT_TRUE(entered_after_last_unlock);
}

TEST(MutexTest, NonRecursiveMutexIsReleasedByAnyThread) {
  Mutex mutex(Mutex::kModeNonRecursive);
  mutex.Lock();
  Semaphore entered(0);
  std::thread waiter([&] {
    mutex.Lock();
    entered.Post();
  });
  EXPECT_FALSE(entered.TryWait());
  // Released from a third thread; the waiter proceeds and now holds it.
  OnOtherThread([&] { mutex.Unlock(); });
  entered.Wait();
  waiter.join();
  mutex.Unlock();
  MutexLock relock(mutex);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

TEST(MutexTest, MutexLockSerialisesIncrements) {
  for (Mutex::Mode mode : {Mutex::kModeRecursive, Mutex::kModeNonRecursive}) {
    Mutex mutex(mode);
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          MutexLock lock(mutex);
          counter = counter + 1;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 2000) << "mode " << mode;
  }
}

TEST(SemaphoreTest, CountingWithoutBlocking) {
  Semaphore semaphore(0);
  EXPECT_FALSE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TimedWait(10));
  EXPECT_FALSE(semaphore.TimedWait(-5));
  semaphore.Post();
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());

  semaphore.Post();
  semaphore.Post();
  semaphore.Post();
  int taken = 0;
  while (semaphore.TryWait()) ++taken;
  EXPECT_EQ(taken, 3);

  Semaphore preset(2);
  EXPECT_TRUE(preset.TimedWait(0));
  preset.Wait();
  EXPECT_FALSE(preset.TryWait());
}

TEST(SemaphoreTest, InvalidCountGivesAFailingSemaphore) {
  Semaphore broken(-1);
  broken.Post();
  broken.Wait();  // fails at once instead of blocking
  EXPECT_FALSE(broken.TryWait());
  EXPECT_FALSE(broken.TimedWait(1));
}

TEST(SemaphoreTest, PostsFromOtherThreadsWakeWaiters) {
  Semaphore semaphore(0);
  Semaphore done(0);
  constexpr int kWaiters = 3;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      semaphore.Wait();
      done.Post();
    });
  }
  std::thread poster([&] {
    for (int i = 0; i < kWaiters; ++i) semaphore.Post();
  });
  for (int i = 0; i < kWaiters; ++i) done.Wait();
  poster.join();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_FALSE(semaphore.TryWait());
  EXPECT_FALSE(done.TryWait());
}

TEST(SemaphoreTest, TimedWaitTakesACountPostedLater) {
  Semaphore semaphore(0);
  Semaphore waiting(0);
  std::atomic<bool> result{false};
  std::thread waiter([&] {
    waiting.Post();
    // Long enough never to run out on a busy machine.
    result = semaphore.TimedWait(60000);
  });
  waiting.Wait();
  semaphore.Post();
  waiter.join();
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace nimbus
