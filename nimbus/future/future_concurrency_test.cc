// Futures used from several threads at once: allocation, completion, callback
// registration, copies and proxies. Threads start together (RunTogether);
// nothing waits on time.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/future/future_test_support.h"
#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "testing/run_together.h"

namespace nimbus {
namespace {

using test_support::ReferenceCount;

constexpr int kThreads = 4;

using kinly::test_support::RunTogether;

struct Counter {
  std::atomic<int> runs{0};
  std::atomic<int> deletes{0};
};

void CountRun(const Future& future, void* user_data) {
  if (future.status() == kFutureStatusComplete) static_cast<Counter*>(user_data)->runs++;
}
void CountDelete(void* user_data) { static_cast<Counter*>(user_data)->deletes++; }

TEST(FutureConcurrencyTest, ThreadsAllocateCompleteAndRegisterOnOneApi) {
  test_support::TestLogCapture log;
  constexpr int kRounds = 25;
  ReferenceCountedFutureImpl api(kThreads);
  Counter counter;
  RunTogether(kThreads, [&](int thread) {
    for (int round = 0; round < kRounds; ++round) {
      FutureHandle handle = api.Allocate(thread);
      Future future(&api, handle);
      // One callback before completion, one after (run at once).
      future.OnCompletion(&CountRun, &counter, &CountDelete, false);
      // Another thread's slot: a copy of its last result or a client of it.
      Future neighbour = api.LastResult((thread + 1) % kThreads);
      api.Complete(handle, round, nullptr);
      future.OnCompletion(&CountRun, &counter, &CountDelete, true);
      EXPECT_EQ(future.error(), round);
      Future copy = future;
      future.Release();
      EXPECT_EQ(copy.status(), kFutureStatusComplete);
    }
  });
  EXPECT_EQ(counter.runs.load(), 2 * kThreads * kRounds);
  EXPECT_EQ(counter.deletes.load(), 2 * kThreads * kRounds);
  EXPECT_FALSE(api.IsRunningCallback());
  EXPECT_TRUE(api.IsSafeToDelete());
  EXPECT_TRUE(log.Asserts().empty());
}

TEST(FutureConcurrencyTest, EveryCallbackRunsOnceWhileCompletionRacesRegistration) {
  test_support::TestLogCapture log;
  constexpr int kPerThread = 60;
  ReferenceCountedFutureImpl api(0);
  FutureHandle handle = api.Allocate(-1);
  Counter counter;
  std::atomic<int> registered{0};
  // Thread 0 completes the future once the others are partway through.
  RunTogether(kThreads, [&](int thread) {
    if (thread == 0) {
      while (registered.load() < kPerThread) std::this_thread::yield();
      api.Complete(handle, 0);
      return;
    }
    for (int i = 0; i < kPerThread; ++i) {
      api.AddCompletionCallback(handle, &CountRun, &counter, &CountDelete, false);
      registered++;
    }
  });
  const int total = (kThreads - 1) * kPerThread;
  EXPECT_EQ(counter.runs.load(), total);
  EXPECT_EQ(counter.deletes.load(), total);
  EXPECT_EQ(ReferenceCount(api, handle.id()), 1);
  EXPECT_TRUE(log.Asserts().empty());
}

TEST(FutureConcurrencyTest, SharedFutureCopiedAndReleasedFromThreads) {
  test_support::TestLogCapture log;
  constexpr int kCopies = 80;
  ReferenceCountedFutureImpl api(0);
  FutureHandle handle = api.Allocate(-1);
  Future shared(&api, handle);
  RunTogether(kThreads, [&](int thread) {
    for (int i = 0; i < kCopies; ++i) {
      Future copy = shared;
      Future moved = std::move(copy);
      if (thread == 0 && i == kCopies / 2) api.Complete(handle, 9, "nine");
      EXPECT_NE(moved.status(), kFutureStatusInvalid);
    }
  });
  EXPECT_EQ(ReferenceCount(api, handle.id()), 2);
  EXPECT_EQ(shared.error(), 9);
  EXPECT_TRUE(log.Asserts().empty());
}

TEST(FutureConcurrencyTest, ClientsTakenOnThreadsCompleteWithTheirSource) {
  test_support::TestLogCapture log;
  constexpr int kClientsPerThread = 20;
  ReferenceCountedFutureImpl api(1);
  FutureHandle source = api.Allocate(0);
  Counter counter;
  std::vector<std::vector<Future>> clients(kThreads);
  RunTogether(kThreads, [&](int thread) {
    for (int i = 0; i < kClientsPerThread; ++i) {
      clients[thread].push_back(api.LastResult(0));
      clients[thread].back().OnCompletion(&CountRun, &counter, &CountDelete, false);
    }
  });
  api.Complete(source, 4, "four");
  EXPECT_EQ(counter.runs.load(), kThreads * kClientsPerThread);
  for (const auto& list : clients) {
    for (const Future& client : list) {
      EXPECT_EQ(client.status(), kFutureStatusComplete);
      EXPECT_EQ(client.error(), 4);
    }
  }
  EXPECT_TRUE(log.Asserts().empty());
}

// One `Future` object released on one thread while its API is alive, then
// tracked again and released by the API's destruction on another. Releasing
// takes the future's lock and then the API's registry; the destruction must
// not take them the other way round (ThreadSanitizer's lock-order detection
// reports such an inversion even when the two never meet in time).
TEST(FutureConcurrencyTest, ReleaseAndApiDestructionTakeTheLocksInOneOrder) {
  test_support::TestLogCapture log;
  auto api = std::make_unique<ReferenceCountedFutureImpl>(0);
  Future future(api.get(), api->Allocate(-1));
  std::thread([&future] { future.Release(); }).join();
  EXPECT_EQ(future.api(), nullptr);

  future = Future(api.get(), api->Allocate(-1));
  ASSERT_EQ(future.api(), api.get());
  std::thread([&api] { api.reset(); }).join();
  EXPECT_EQ(future.api(), nullptr);
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  EXPECT_TRUE(log.Asserts().empty());
}

// Futures released, destroyed and emptied on several threads while another
// thread destroys their API, many times over. Whoever comes first, each
// reference is given back once, no one touches a destroyed API or future, and
// every future ends empty.
TEST(FutureConcurrencyTest, FuturesReleasedWhileTheirApiIsDestroyed) {
  test_support::TestLogCapture log;
  constexpr int kRounds = 150;
  constexpr int kFuturesPerThread = 6;
  for (int round = 0; round < kRounds; ++round) {
    auto api = std::make_unique<ReferenceCountedFutureImpl>(1);
    // Index [thread][i]; thread 0 destroys the API and owns none.
    std::vector<std::vector<std::unique_ptr<Future>>> futures(kThreads);
    for (int thread = 1; thread < kThreads; ++thread) {
      for (int i = 0; i < kFuturesPerThread; ++i) {
        FutureHandle handle = api->Allocate(i == 0 ? 0 : -1);
        futures[thread].push_back(std::make_unique<Future>(api.get(), handle));
        if (i % 2 == 0) api->Complete(handle, i);
      }
    }
    RunTogether(kThreads, [&](int thread) {
      if (thread == 0) {
        api.reset();
        return;
      }
      // Released, destroyed or emptied by assignment, by turns.
      for (int i = 0; i < kFuturesPerThread; ++i) {
        std::unique_ptr<Future>& future = futures[thread][i];
        switch ((thread + i) % 3) {
          case 0: future->Release(); break;
          case 1: future.reset(); break;
          default: *future = Future(); break;
        }
      }
    });
    for (const auto& list : futures) {
      for (const std::unique_ptr<Future>& future : list) {
        if (future == nullptr) continue;
        EXPECT_EQ(future->api(), nullptr) << "round " << round;
        EXPECT_EQ(future->status(), kFutureStatusInvalid) << "round " << round;
      }
    }
    if (HasFailure()) break;
  }
  EXPECT_TRUE(log.Asserts().empty());
}

}  // namespace
}  // namespace nimbus
