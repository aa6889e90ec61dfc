#include "nimbus/runtime/scheduler.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"
#include "nimbus/runtime/worker_pool.h"

namespace nimbus {
namespace scheduler {
namespace {

using ::testing::ElementsAre;

// Long enough never to run out on a busy machine; reaching it means failure.
constexpr int kPatienceMs = 60000;
constexpr uint64_t kOneHourMs = 3600000;

// A clock the test moves by hand; it counts how often it is read. The worker
// re-reads it at least every period it computed, so moving it makes waiting
// requests due.
class ManualClock : public Clock {
 public:
  uint64_t NowMillis() override {
    if (++reads_ == signal_at_read_) read_reached_.Post();
    return now_.load();
  }
  // Waits until the clock has been read `reads` times in all; false if that
  // does not happen.
  bool WaitForReads(int reads) {
    signal_at_read_ = reads;
    if (reads_ >= reads) return true;
    return read_reached_.TimedWait(kPatienceMs) || reads_ >= reads;
  }
  uint64_t now() const { return now_.load(); }
  void Set(uint64_t now) { now_ = now; }
  void Advance(uint64_t ms) { now_ += ms; }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<uint64_t> now_{1000000};
  std::atomic<int> reads_{0};
  std::atomic<int> signal_at_read_{-1};
  Semaphore read_reached_{0};
};

// Records the order in which callbacks ran and signals each run.
class Recorder {
 public:
  std::function<void()> Record(int value) {
    return [this, value] {
      {
        MutexLock lock(mutex_);
        values_.push_back(value);
      }
      ran_.Post();
    };
  }
  // Waits for `n` more runs; false if they do not come.
  bool WaitForRuns(int n) {
    for (int i = 0; i < n; ++i) {
      if (!ran_.TimedWait(kPatienceMs)) return false;
    }
    return true;
  }
  std::vector<int> values() {
    MutexLock lock(mutex_);
    return values_;
  }

 private:
  Mutex mutex_{Mutex::kModeNonRecursive};
  std::vector<int> values_;
  Semaphore ran_{0};
};

// Counts runs and destruction of a callback.
struct Tally {
  std::atomic<int> runs{0};
  std::atomic<int> deletions{0};
};
class CountingCallback : public callback::Callback {
 public:
  explicit CountingCallback(Tally* tally) : tally_(tally) {}
  ~CountingCallback() override { ++tally_->deletions; }
  void Run() override { ++tally_->runs; }

 private:
  Tally* tally_;
};

TEST(SchedulerTest, RunsInDueOrderThenSchedulingOrder) {
  Recorder recorder;
  ManualClock clock;
  Scheduler scheduler(&clock);
  const uint64_t start = clock.now();
  scheduler.Schedule(recorder.Record(30), 30);
  scheduler.Schedule(recorder.Record(10), 10);
  scheduler.Schedule(recorder.Record(20), 20);
  scheduler.Schedule(recorder.Record(21), 20);  // same due: after the first 20
  scheduler.Schedule(recorder.Record(22), 20);
  // Due at once, so it runs first: nothing else is due yet.
  scheduler.Schedule(recorder.Record(0), 0);
  ASSERT_TRUE(recorder.WaitForRuns(1));
  EXPECT_THAT(recorder.values(), ElementsAre(0));
  clock.Set(start + 30);
  ASSERT_TRUE(recorder.WaitForRuns(5));
  EXPECT_THAT(recorder.values(), ElementsAre(0, 10, 20, 21, 22, 30));
}

TEST(SchedulerTest, RealClockDelayZeroRunsPromptly) {
  // The default clock: an idle scheduler starts its worker on demand.
  Recorder recorder;
  Scheduler scheduler;
  RequestHandle handle = scheduler.Schedule(recorder.Record(1));
  ASSERT_TRUE(recorder.WaitForRuns(1));
  EXPECT_TRUE(handle.IsTriggered());
  EXPECT_FALSE(handle.IsCancelled());
  // A one-shot request that ran cannot be cancelled.
  EXPECT_FALSE(handle.Cancel());
  EXPECT_FALSE(handle.IsCancelled());
}

// The default clock counts milliseconds of the system's monotonic clock: a
// request never runs before its delay has passed on it. (How late it runs
// depends on the machine, so only the lower bound is checked; the order of
// due times is checked with the manual clock above.)
TEST(SchedulerTest, RealClockRunsNoEarlierThanTheDelay) {
  Scheduler scheduler;
  Semaphore ran(0);
  std::atomic<uint64_t> ran_at{0};
  const uint64_t scheduled_at = Clock::System().NowMillis();
  scheduler.Schedule(
      [&] {
        ran_at = Clock::System().NowMillis();
        ran.Post();
      },
      200);
  ASSERT_TRUE(ran.TimedWait(kPatienceMs));
  EXPECT_GE(ran_at.load(), scheduled_at + 200);
}

TEST(SchedulerTest, PendingRequestCanBeCancelledOnce) {
  Recorder recorder;
  ManualClock clock;
  Scheduler scheduler(&clock);
  const uint64_t start = clock.now();
  RequestHandle cancelled = scheduler.Schedule(recorder.Record(1), 10);
  EXPECT_TRUE(cancelled.Cancel());
  EXPECT_TRUE(cancelled.IsCancelled());
  EXPECT_FALSE(cancelled.Cancel());
  // A later request runs; the cancelled one, due earlier, was discarded.
  scheduler.Schedule(recorder.Record(2), 20);
  clock.Set(start + 20);
  ASSERT_TRUE(recorder.WaitForRuns(1));
  EXPECT_THAT(recorder.values(), ElementsAre(2));
  EXPECT_FALSE(cancelled.IsTriggered());

  // An empty handle refers to nothing.
  RequestHandle empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_FALSE(empty.Cancel());
  EXPECT_FALSE(empty.IsCancelled());
  EXPECT_FALSE(empty.IsTriggered());
}

TEST(SchedulerTest, RepeatIsMeasuredFromTheStartOfEachRun) {
  ManualClock clock;
  Scheduler scheduler(&clock);
  const uint64_t start = clock.now();
  Semaphore ran(0);
  std::atomic<int> runs{0};
  RequestHandle handle = scheduler.Schedule(
      [&] {
        ++runs;
        clock.Advance(30);  // each run takes 30 ms
        ran.Post();
      },
      0, 50);
  ASSERT_TRUE(ran.TimedWait(kPatienceMs));  // at start; clock now start + 30
  // Next due at start + 50: a request due now runs, and the repeating one
  // has not run again by then.
  Recorder now_due;
  scheduler.Schedule(now_due.Record(1));
  ASSERT_TRUE(now_due.WaitForRuns(1));
  EXPECT_EQ(runs, 1);
  clock.Set(start + 50);
  ASSERT_TRUE(ran.TimedWait(kPatienceMs));  // clock now start + 80
  clock.Set(start + 100);
  ASSERT_TRUE(ran.TimedWait(kPatienceMs));
  EXPECT_TRUE(handle.IsTriggered());
  // A repeating request can be cancelled after it ran, once.
  EXPECT_TRUE(handle.Cancel());
  EXPECT_FALSE(handle.Cancel());
  const int runs_at_cancel = runs;

  // Move past its next due time; a later one-shot request runs after the
  // cancelled one would have, so once it ran the cancelled one was skipped.
  Recorder sentinel;
  clock.Set(start + 1000);
  scheduler.Schedule(sentinel.Record(1));
  ASSERT_TRUE(sentinel.WaitForRuns(1));
  EXPECT_EQ(runs, runs_at_cancel);
  EXPECT_EQ(runs_at_cancel, 3);
}

TEST(SchedulerTest, DestructionDoesNotWaitForFarRequests) {
  // If destruction waited for the request, the test would hang for an hour.
  Tally far;
  Tally after_shutdown;
  Recorder recorder;
  {
    Scheduler scheduler;
    RequestHandle handle =
        scheduler.Schedule(std::make_unique<CountingCallback>(&far), kOneHourMs);
    scheduler.Schedule(recorder.Record(1));
    ASSERT_TRUE(recorder.WaitForRuns(1));  // the worker is up and waiting
    scheduler.Shutdown();
    // Queued after shutdown: never runs.
    scheduler.Schedule(std::make_unique<CountingCallback>(&after_shutdown));
    EXPECT_EQ(after_shutdown.deletions, 0);
    scheduler.Shutdown();  // again: nothing happens
    EXPECT_FALSE(handle.IsTriggered());
  }
  EXPECT_EQ(far.runs, 0);
  EXPECT_EQ(far.deletions, 1);
  EXPECT_EQ(after_shutdown.runs, 0);
  EXPECT_EQ(after_shutdown.deletions, 1);
}

TEST(SchedulerTest, UnstartedSchedulerShutsDown) {
  Scheduler scheduler;
  scheduler.Shutdown();
  Tally tally;
  scheduler.Schedule(std::make_unique<CountingCallback>(&tally));
  scheduler.Shutdown();
  EXPECT_EQ(tally.runs, 0);
}

TEST(SchedulerTest, ShutdownFromACallbackDoesNotJoinItself) {
  Tally later;
  Semaphore done(0);
  {
    Scheduler scheduler;
    scheduler.Schedule([&] {
      scheduler.Shutdown();
      done.Post();
    });
    ASSERT_TRUE(done.TimedWait(kPatienceMs));
    scheduler.Schedule(std::make_unique<CountingCallback>(&later));
  }
  EXPECT_EQ(later.runs, 0);
  EXPECT_EQ(later.deletions, 1);
}

TEST(SchedulerTest, SlowRepeatingRequestDoesNotBlockShutdown) {
  // Each run takes longer than the period, so the request is always due
  // again; shutdown must still end the worker.
  Semaphore first_run(0);
  std::atomic<int> runs{0};
  ManualClock clock;
  Scheduler scheduler(&clock);
  RequestHandle handle = scheduler.Schedule(
      [&] {
        clock.Advance(20);
        if (++runs == 1) first_run.Post();
      },
      0, 5);
  ASSERT_TRUE(first_run.TimedWait(kPatienceMs));
  scheduler.Shutdown();
  const int runs_at_shutdown = runs;
  EXPECT_GE(runs_at_shutdown, 1);
  EXPECT_TRUE(handle.IsTriggered());
}

TEST(SchedulerTest, ManyPostsWakeTheWorkerOnce) {
  // While the worker is held inside a callback, many requests are scheduled
  // (one wake-up post each). Afterwards it runs all due requests and then
  // examines the queue only about once more: the posts count as one wake-up.
  // The worker reads the clock once per round, so the clock's reads count
  // the rounds; they are counted once shutdown has joined the worker.
  constexpr int kBurst = 50;
  Semaphore started(0);
  Semaphore proceed(0);
  std::atomic<int> burst_runs{0};
  ManualClock clock;
  Scheduler scheduler(&clock);
  scheduler.Schedule([&] {
    started.Post();
    proceed.Wait();
  });
  ASSERT_TRUE(started.TimedWait(kPatienceMs));
  // Keeps the worker in timed waits instead of an untimed one.
  scheduler.Schedule([] {}, kOneHourMs);
  for (int i = 0; i < kBurst; ++i) {
    scheduler.Schedule([&] { ++burst_runs; });
  }
  // Runs after the burst and signals that the worker got through it.
  Semaphore burst_done(0);
  scheduler.Schedule([&] { burst_done.Post(); });
  const int reads_before = clock.reads();
  proceed.Post();
  ASSERT_TRUE(burst_done.TimedWait(kPatienceMs));
  // One read per request run, one before the wait that consumes all the
  // posts, one before the hour-long wait.
  constexpr int kRounds = kBurst + 1 + 2;
  ASSERT_TRUE(clock.WaitForReads(reads_before + kRounds));
  scheduler.Shutdown();
  // Shutdown reads the clock once; the worker, woken from its long wait,
  // sees the shutdown without another round. Had the posts been taken one
  // per round, there would be a round per post.
  EXPECT_EQ(clock.reads() - reads_before, kRounds + 1);
  EXPECT_EQ(burst_runs, kBurst);
}

// Waits until exactly `n` workers are in their loop; false if that does not
// happen within the patience (a worker that never leaves).
bool WaitForLiveWorkers(size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (Scheduler::LiveWorkers() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A scheduler whose queue is empty holds no thread: its worker leaves, and
// the next request starts a new one. A repeating request keeps its worker.
TEST(SchedulerTest, IdleSchedulersHoldNoWorker) {
  ASSERT_TRUE(WaitForLiveWorkers(0));
  constexpr int kSchedulers = 20;
  std::vector<std::unique_ptr<Scheduler>> schedulers;
  Recorder recorder;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < kSchedulers; ++i) {
      if (round == 0) schedulers.push_back(std::make_unique<Scheduler>());
      schedulers[i]->Schedule(recorder.Record(round * kSchedulers + i));
    }
    ASSERT_TRUE(recorder.WaitForRuns(kSchedulers));
    EXPECT_TRUE(WaitForLiveWorkers(0));
  }
  EXPECT_EQ(recorder.values().size(), 2u * kSchedulers);

  // The worker waits in real time for as long as the manual clock says is
  // left and reads the clock again, so the period is kept short: moving the
  // clock does not wake a worker that already waits, and an hour-long period
  // would leave it asleep whenever it got there before the move.
  constexpr uint64_t kPeriodMs = 20;
  ManualClock clock;
  Scheduler repeating(&clock);
  repeating.Schedule(recorder.Record(-1), 0, kPeriodMs);
  ASSERT_TRUE(recorder.WaitForRuns(1));
  // Its next run is queued, so its worker cannot have left.
  EXPECT_EQ(Scheduler::LiveWorkers(), 1u);
  clock.Advance(kPeriodMs);
  ASSERT_TRUE(recorder.WaitForRuns(1));
  repeating.Shutdown();
  EXPECT_EQ(Scheduler::LiveWorkers(), 0u);
}

// After its worker has left, a scheduler still runs what it is given in due
// order, and shutdown joins a worker that has already left.
TEST(SchedulerTest, WorkerStartedAgainKeepsTheOrder) {
  ManualClock clock;
  Recorder recorder;
  Scheduler scheduler(&clock);
  scheduler.Schedule(recorder.Record(0));
  ASSERT_TRUE(recorder.WaitForRuns(1));
  ASSERT_TRUE(WaitForLiveWorkers(0));
  scheduler.Schedule(recorder.Record(3), 30);
  scheduler.Schedule(recorder.Record(1));
  scheduler.Schedule(recorder.Record(2), 10);
  ASSERT_TRUE(recorder.WaitForRuns(1));
  clock.Advance(30);
  ASSERT_TRUE(recorder.WaitForRuns(2));
  EXPECT_THAT(recorder.values(), ElementsAre(0, 1, 2, 3));
  ASSERT_TRUE(WaitForLiveWorkers(0));
  scheduler.Shutdown();
  scheduler.Schedule(recorder.Record(4));
  EXPECT_EQ(Scheduler::LiveWorkers(), 0u);
}

// A request scheduled to run at once just before Shutdown was due when the
// shutdown began, so it runs, once, although the worker is woken from its
// wait for a far request by the shutdown itself. The worker usually wakes
// only after Shutdown has begun, so rounds make that order near certain.
TEST(SchedulerTest, RequestDueWhenShutdownBeginsStillRuns) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ManualClock clock;
    Tally far;
    Tally due;
    Recorder recorder;
    {
      Scheduler scheduler(&clock);
      scheduler.Schedule(std::make_unique<CountingCallback>(&far), kOneHourMs);
      scheduler.Schedule(recorder.Record(0));
      ASSERT_TRUE(recorder.WaitForRuns(1));
      scheduler.Schedule(std::make_unique<CountingCallback>(&due));
      scheduler.Shutdown();
      EXPECT_EQ(due.runs, 1);
      EXPECT_EQ(due.deletions, 1) << "ran and was not released before Shutdown returned";
    }
    EXPECT_EQ(far.runs, 0);
  }
}

// Every Shutdown waits for the worker, the second of two concurrent calls
// too: when that one is the destructor, returning early would free the
// scheduler under its running worker.
TEST(SchedulerTest, EveryShutdownWaitsForTheWorker) {
  ManualClock clock;
  Semaphore started(0);
  std::atomic<bool> finished{false};
  auto scheduler = std::make_unique<Scheduler>(&clock);
  scheduler->Schedule([&] {
    started.Post();
    // A callback that takes a while: long enough for the second Shutdown
    // below to return first if it did not wait. It never fails the test by
    // being slow or fast.
    Semaphore never(0);
    never.TimedWait(200);
    finished = true;
  });
  ASSERT_TRUE(started.TimedWait(kPatienceMs));
  const int reads = clock.reads();
  std::thread first([&] { scheduler->Shutdown(); });
  // The first Shutdown reads the clock under the scheduler's lock, so once
  // it has, it has also registered itself as waiting.
  ASSERT_TRUE(clock.WaitForReads(reads + 1));
  scheduler.reset();  // Shutdown again, then the members go
  EXPECT_TRUE(finished) << "the destructor returned while the worker ran its callback";
  first.join();
}

// A worker that waits for a far request waits (it does not poll the clock),
// and Shutdown wakes it: Shutdown returns without that hour passing.
TEST(SchedulerTest, ShutdownWakesAWorkerThatWaitsForAFarRequest) {
  ManualClock clock;
  Tally far;
  Scheduler scheduler(&clock);
  scheduler.Schedule(std::make_unique<CountingCallback>(&far), kOneHourMs);
  // Schedule's read, then the worker's first round: one read, then the wait.
  ASSERT_TRUE(clock.WaitForReads(2));
  Semaphore shut_down(0);
  std::thread shutter([&] {
    scheduler.Shutdown();
    shut_down.Post();
  });
  EXPECT_TRUE(shut_down.TimedWait(kPatienceMs)) << "Shutdown did not wake the waiting worker";
  shutter.join();
  // Schedule's, the worker's one round's and Shutdown's reads: a worker that
  // polled instead of waiting would have read it again and again.
  EXPECT_EQ(clock.reads(), 3);
  EXPECT_EQ(far.runs, 0);
}

// Makes every thread start of the pool fail while `fail` is set.
std::atomic<bool> g_fail_thread_start{false};
void FailingThreadStarter(std::function<void()> body) {
  if (g_fail_thread_start) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  std::thread(std::move(body)).detach();
}

// Holds every idle thread of the shared pool in a task until released, so
// that the next Run has to start a thread. The tasks share the semaphore, so
// that it outlives the last of them to wake.
class PoolOccupier {
 public:
  PoolOccupier() {
    while (WorkerPool::Shared().IdleThreads() > 0) {
      ++held_;
      WorkerPool::Shared().Run([release = release_] { release->Wait(); });
    }
  }
  ~PoolOccupier() {
    for (int i = 0; i < held_; ++i) release_->Post();
  }

 private:
  int held_ = 0;
  const std::shared_ptr<Semaphore> release_ = std::make_shared<Semaphore>(0);
};

// A Schedule whose worker cannot start throws, and its request is gone: it
// neither runs later nor blocks the next Schedule, which starts a worker.
TEST(SchedulerTest, FailedWorkerStartLeavesNothingQueued) {
  const WorkerPool::ThreadStarter previous =
      WorkerPool::SetThreadStarterForTesting(&FailingThreadStarter);
  Tally refused;
  Recorder recorder;
  {
    PoolOccupier occupier;
    Scheduler scheduler;
    g_fail_thread_start = true;
    EXPECT_THROW(scheduler.Schedule(std::make_unique<CountingCallback>(&refused)),
                 std::system_error);
    EXPECT_EQ(refused.deletions, 1) << "the refused request is still queued";
    EXPECT_EQ(Scheduler::LiveWorkers(), 0u);
    g_fail_thread_start = false;
    scheduler.Schedule(recorder.Record(1));
    ASSERT_TRUE(recorder.WaitForRuns(1));
    scheduler.Shutdown();
  }
  WorkerPool::SetThreadStarterForTesting(previous);
  EXPECT_EQ(refused.runs, 0);
  EXPECT_THAT(recorder.values(), ElementsAre(1));
}

}  // namespace
}  // namespace scheduler
}  // namespace nimbus
