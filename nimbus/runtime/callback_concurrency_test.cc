#include "nimbus/runtime/callback.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace callback {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts runs and deletions of one callback.
struct Tally {
  std::atomic<int> runs{0};
  std::atomic<int> deletions{0};
};

class CountingCallback : public Callback {
 public:
  CountingCallback(Tally* tally, std::function<void()> body = nullptr)
      : tally_(tally), body_(std::move(body)) {}
  ~CountingCallback() override { ++tally_->deletions; }
  void Run() override {
    ++tally_->runs;
    if (body_) body_();
  }

 private:
  Tally* tally_;
  std::function<void()> body_;
};

std::unique_ptr<Callback> Counting(Tally* tally, std::function<void()> body = nullptr) {
  return std::make_unique<CountingCallback>(tally, std::move(body));
}

std::unique_ptr<Callback> Function(std::function<void()> body) {
  return std::make_unique<CallbackStdFunction>(std::move(body));
}

// Captures log messages at every level; expects the module to be left
// uninitialised by each test.
class CallbackModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(IsInitialized()); }
  void TearDown() override { EXPECT_FALSE(IsInitialized()); }

  test_support::TestLogCapture log_;
};

// A queued callback's handle is never kNoCallbackHandle, which stands for
// "ran at once, nothing queued"; handles of one process never repeat. Handles
// count from the first callback of the process, so this test comes first.
TEST_F(CallbackModuleTest, HandlesAreNeverTheNoCallbackHandle) {
  Tally tally;
  std::vector<CallbackHandle> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(AddCallback(Counting(&tally)));
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_NE(handles[i], kNoCallbackHandle);
    if (i > 0) {
      EXPECT_GT(handles[i], handles[i - 1]);
    }
  }
  for (CallbackHandle handle : handles) RemoveCallback(handle);
  EXPECT_EQ(tally.deletions, 3);
  // The removed entries keep their module references until a dispatch.
  DispatchCallbacks();
  EXPECT_EQ(tally.runs, 0);
}

TEST_F(CallbackModuleTest, ReferenceCounting) {
  Initialize();
  Initialize();
  EXPECT_TRUE(IsInitialized());
  Terminate(false);
  EXPECT_TRUE(IsInitialized());
  Terminate(false);
  EXPECT_FALSE(IsInitialized());
  EXPECT_THAT(log_.messages(), IsEmpty());

  Terminate(false);
  EXPECT_THAT(log_.messages(), ElementsAre("Callback module already shut down"));
}

TEST_F(CallbackModuleTest, OperationsOnUninitialisedModuleDoNothing) {
  DispatchCallbacks();
  RemoveCallback(1);
  EXPECT_FALSE(IsInitialized());
  EXPECT_THAT(log_.messages(), IsEmpty());
}

TEST_F(CallbackModuleTest, QueuedCallbacksKeepTheModuleAndRunInOrder) {
  std::vector<int> order;
  Tally tally;
  AddCallback(Function([&] { order.push_back(1); }));
  // The queued callback alone keeps the module initialised.
  EXPECT_TRUE(IsInitialized());
  AddCallback(Counting(&tally, [&] { order.push_back(2); }));
  AddCallback(Function([&] {
    order.push_back(3);
    // Posted during the dispatch: runs in the same dispatch.
    AddCallback(Function([&] { order.push_back(4); }));
  }));
  DispatchCallbacks();
  EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(tally.runs, 1);
  EXPECT_EQ(tally.deletions, 1);
  EXPECT_FALSE(IsInitialized());
  EXPECT_THAT(log_.messages(), IsEmpty());
}

TEST_F(CallbackModuleTest, RemovedCallbackIsDeletedAtOnceAndNeverRuns) {
  Tally removed;
  Tally kept;
  const CallbackHandle handle = AddCallback(Counting(&removed));
  AddCallback(Counting(&kept));
  EXPECT_NE(handle, kNoCallbackHandle);
  RemoveCallback(handle);
  EXPECT_EQ(removed.deletions, 1);
  // The removed entry still holds its reference until a dispatch passes it.
  EXPECT_TRUE(IsInitialized());
  DispatchCallbacks();
  EXPECT_EQ(removed.runs, 0);
  EXPECT_EQ(kept.runs, 1);
  EXPECT_EQ(kept.deletions, 1);
  EXPECT_FALSE(IsInitialized());

  // A stale handle names nothing: removing it again touches nothing, also
  // once other callbacks are queued.
  Tally later;
  AddCallback(Counting(&later));
  RemoveCallback(handle);
  EXPECT_EQ(later.deletions, 0);
  DispatchCallbacks();
  EXPECT_EQ(later.runs, 1);
  EXPECT_THAT(log_.messages(), IsEmpty());
}

TEST_F(CallbackModuleTest, TerminateWithFlushDropsQueuedCallbacksSilently) {
  Initialize();
  Tally tallies[3];
  for (Tally& tally : tallies) AddCallback(Counting(&tally));
  Terminate(true);
  EXPECT_FALSE(IsInitialized());
  for (const Tally& tally : tallies) {
    EXPECT_EQ(tally.runs, 0);
    EXPECT_EQ(tally.deletions, 1);
  }
  EXPECT_THAT(log_.messages(), IsEmpty());
}

TEST_F(CallbackModuleTest, OverReleaseIsClampedAndReported) {
  // Three queued callbacks and the dispatch hold 4 references; the first
  // callback gives back 2 it never took, so the dispatch's final release of 4
  // goes below zero. The count is clamped and the module shuts down.
  Tally pending[2];
  AddCallback(Function([] {
    Terminate(false);
    Terminate(false);
  }));
  for (Tally& tally : pending) AddCallback(Counting(&tally));
  DispatchCallbacks();
  EXPECT_FALSE(IsInitialized());
  for (const Tally& tally : pending) EXPECT_EQ(tally.runs, 1);
  EXPECT_THAT(log_.messages(), ElementsAre("WARNING: Callback module ref count = -2"));
}

TEST_F(CallbackModuleTest, ShutdownWithPendingCallbacksDeletesThemWithAWarning) {
  // The queued callbacks' references are given back without a dispatch: the
  // last release destroys the queue with both callbacks still in it.
  Initialize();
  Tally pending[2];
  for (Tally& tally : pending) AddCallback(Counting(&tally));
  Terminate(false);
  Terminate(false);
  EXPECT_TRUE(IsInitialized());
  Terminate(false);
  EXPECT_FALSE(IsInitialized());
  for (const Tally& tally : pending) {
    EXPECT_EQ(tally.runs, 0);
    EXPECT_EQ(tally.deletions, 1);
  }
  EXPECT_THAT(log_.messages(), ElementsAre("Callback dispatcher shut down with 2 pending callbacks"));
}

TEST_F(CallbackModuleTest, DispatchThreadRunsInline) {
  Initialize();
  std::vector<std::string> order;
  AddCallback(Function([&] {
    order.push_back("outer");
    // On the dispatch thread both run at once, before the outer continues.
    EXPECT_EQ(RunOrAddCallback(Function([&] { order.push_back("run-or-add"); })),
              kNoCallbackHandle);
    AddBlockingCallback(Function([&] { order.push_back("blocking"); }));
    order.push_back("outer done");
  }));
  DispatchCallbacks();
  EXPECT_THAT(order, ElementsAre("outer", "run-or-add", "blocking", "outer done"));

  // Another thread is not the dispatch thread: its callback is queued.
  CallbackHandle queued = kNoCallbackHandle;
  bool ran = false;
  std::thread other([&] { queued = RunOrAddCallback(Function([&] { ran = true; })); });
  other.join();
  EXPECT_NE(queued, kNoCallbackHandle);
  EXPECT_FALSE(ran);
  DispatchCallbacks();
  EXPECT_TRUE(ran);
  Terminate(false);
}

TEST_F(CallbackModuleTest, CallbacksFromManyThreadsRunOnceInQueueOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  Initialize();
  std::vector<std::pair<int, int>> ran;  // written only by the dispatching thread
  std::vector<std::thread::id> ran_on;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        AddCallback(Function([&, t, i] {
          ran.emplace_back(t, i);
          ran_on.push_back(std::this_thread::get_id());
        }));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  DispatchCallbacks();
  Terminate(false);

  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : ran) EXPECT_EQ(index, next[thread]++) << thread;
  for (std::thread::id id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(CallbackModuleTest, DispatchWhilePosting) {
  // A dispatcher and posters run at once; every callback runs exactly once.
  constexpr int kPosts = 200;
  Initialize();
  std::atomic<int> runs{0};
  std::atomic<bool> posting{true};
  std::thread dispatcher([&] {
    while (posting) DispatchCallbacks();
    DispatchCallbacks();
  });
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) AddCallback(Function([&] { ++runs; }));
  });
  poster.join();
  posting = false;
  dispatcher.join();
  EXPECT_EQ(runs, kPosts);
  Terminate(false);
}

// Handed to a dispatch, stops it after it took a given entry off the queue;
// handed to a removal, reports when it starts to wait for a running callback.
class PausingObserver : public DispatchObserver {
 public:
  explicit PausingObserver(CallbackHandle pause_at = kNoCallbackHandle) : pause_at_(pause_at) {}

  void OnTaken(CallbackHandle handle) override {
    if (handle != pause_at_) return;
    taken.Post();
    resume.Wait();
  }
  void OnWaitForRunning(CallbackHandle handle) override {
    waiting_for = handle;
    removal_waits.Post();
  }

  Semaphore taken{0};
  Semaphore resume{0};
  Semaphore removal_waits{0};
  std::atomic<CallbackHandle> waiting_for{kNoCallbackHandle};

 private:
  const CallbackHandle pause_at_;
};

TEST_F(CallbackModuleTest, CallbackRemovedAfterTheDispatcherTookItNeverRuns) {
  Tally removed;
  Tally next;
  const CallbackHandle handle = AddCallback(Counting(&removed));
  AddCallback(Counting(&next));
  PausingObserver observer(handle);

  std::thread dispatcher([&observer] { DispatchCallbacks(&observer); });
  observer.taken.Wait();  // off the queue, not started
  RemoveCallback(handle, &observer);
  EXPECT_EQ(removed.deletions, 1);
  observer.resume.Post();
  dispatcher.join();

  EXPECT_EQ(removed.runs, 0);
  EXPECT_EQ(removed.deletions, 1);
  EXPECT_EQ(next.runs, 1);
  EXPECT_FALSE(IsInitialized());
  EXPECT_THAT(log_.messages(), IsEmpty());
}

TEST_F(CallbackModuleTest, RemovalOfARunningCallbackReturnsAfterItFinished) {
  PausingObserver observer;
  Semaphore started(0);
  Tally running;
  Tally queued;
  std::atomic<bool> removal_returned{false};
  bool returned_while_running = true;
  const CallbackHandle running_handle = AddCallback(Counting(&running, [&] {
    started.Post();
    // Finishes once the removal waits for it (or, were it not to wait, once
    // it has returned, which the check below reports).
    observer.removal_waits.Wait();
    returned_while_running = removal_returned.load();
  }));
  const CallbackHandle queued_handle = AddCallback(Counting(&queued));

  std::thread dispatcher([&observer] { DispatchCallbacks(&observer); });
  started.Wait();
  RemoveCallback(queued_handle, &observer);  // still queued: deleted now, never runs
  EXPECT_EQ(queued.deletions, 1);
  RemoveCallback(running_handle, &observer);  // waits for the running one
  removal_returned = true;
  observer.removal_waits.Post();
  EXPECT_EQ(observer.waiting_for, running_handle);
  EXPECT_EQ(running.runs, 1);
  EXPECT_EQ(running.deletions, 1);  // finished and deleted before the return
  dispatcher.join();

  EXPECT_FALSE(returned_while_running);
  EXPECT_EQ(queued.runs, 0);
  EXPECT_FALSE(IsInitialized());
}

TEST_F(CallbackModuleTest, CallbackRemovingItselfOrItsDispatcherDoesNotWait) {
  PausingObserver observer;
  Tally self;
  Tally outer;
  Tally inner;
  CallbackHandle self_handle = kNoCallbackHandle;
  CallbackHandle outer_handle = kNoCallbackHandle;
  self_handle = AddCallback(Counting(&self, [&] {
    RemoveCallback(self_handle, &observer);
    EXPECT_EQ(self.deletions, 0);  // still running: deleted after it returns
  }));
  outer_handle = AddCallback(Counting(&outer, [&] {
    // A nested dispatch on the same thread runs a callback that removes the
    // one running the dispatch.
    AddCallback(Counting(&inner, [&] { RemoveCallback(outer_handle, &observer); }));
    DispatchCallbacks(&observer);
    EXPECT_EQ(outer.deletions, 0);
  }));
  DispatchCallbacks(&observer);

  EXPECT_EQ(observer.waiting_for, kNoCallbackHandle);
  for (const Tally* tally : {&self, &outer, &inner}) {
    EXPECT_EQ(tally->runs, 1);
    EXPECT_EQ(tally->deletions, 1);
  }
  EXPECT_FALSE(IsInitialized());
}

TEST_F(CallbackModuleTest, RemovalsRacingDispatchersNeverRunARemovedCallback) {
  // Two dispatchers and a remover race over many callbacks; a callback runs
  // at most once, a removed one only if its removal found it running, and
  // each is deleted exactly once.
  constexpr int kCallbacks = 400;
  Initialize();
  std::vector<Tally> tallies(kCallbacks);
  std::vector<std::atomic<bool>> removal_done(kCallbacks);
  std::vector<std::atomic<bool>> ran_after_removal(kCallbacks);
  std::vector<CallbackHandle> handles;
  for (int i = 0; i < kCallbacks; ++i) {
    handles.push_back(AddCallback(Counting(&tallies[i], [&, i] {
      if (removal_done[i]) ran_after_removal[i] = true;
    })));
  }
  std::thread remover([&] {
    for (int i = kCallbacks - 1; i >= 0; i -= 2) {
      RemoveCallback(handles[i]);
      removal_done[i] = true;
    }
  });
  std::thread dispatcher1([] { DispatchCallbacks(); });
  std::thread dispatcher2([] { DispatchCallbacks(); });
  remover.join();
  dispatcher1.join();
  dispatcher2.join();
  DispatchCallbacks();
  Terminate(false);

  for (int i = 0; i < kCallbacks; ++i) {
    EXPECT_LE(tallies[i].runs, 1) << i;
    EXPECT_EQ(tallies[i].deletions, 1) << i;
    EXPECT_FALSE(ran_after_removal[i]) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(tallies[i].runs, 1) << i;  // never removed
    }
  }
}

TEST_F(CallbackModuleTest, BlockingCallbackReturnsAfterItRan) {
  Initialize();
  DispatchCallbacks();  // this thread dispatches, the poster queues
  std::atomic<bool> ran{false};
  std::atomic<bool> ran_before_return{false};
  std::atomic<bool> returned{false};
  std::thread poster([&] {
    AddBlockingCallback(Function([&] { ran = true; }));
    ran_before_return = ran.load();
    returned = true;
  });
  // Dispatch until the poster's callback has been queued and run.
  while (!returned) {
    DispatchCallbacks();
    std::this_thread::yield();
  }
  poster.join();
  EXPECT_TRUE(ran_before_return);
  Terminate(false);
}

TEST(BlockingCallbackTest, DestructionPostsWhetherOrNotItRan) {
  for (bool run : {false, true}) {
    Semaphore done(0);
    Tally tally;
    {
      BlockingCallback blocking(Counting(&tally), &done);
      if (run) blocking.Run();
      EXPECT_FALSE(done.TryWait());
    }
    EXPECT_TRUE(done.TryWait());
    EXPECT_FALSE(done.TryWait());
    EXPECT_EQ(tally.runs, run ? 1 : 0);
    EXPECT_EQ(tally.deletions, 1);
  }
}

TEST_F(CallbackModuleTest, DroppedBlockingCallbackReleasesItsWaiter) {
  Initialize();
  // Records this thread as the dispatch thread, so the poster (which may
  // reuse the id of an ended dispatcher thread) does not run inline.
  DispatchCallbacks();
  std::atomic<bool> ran{false};
  std::atomic<bool> released{false};
  std::thread poster([&] {
    AddBlockingCallback(Function([&] { ran = true; }));
    released = true;
  });
  // Drop whatever is queued until the poster's callback was among it; each
  // round takes and gives back one reference of its own.
  while (!released) {
    Initialize();
    Terminate(true);
    std::this_thread::yield();
  }
  poster.join();
  EXPECT_FALSE(ran);
  Terminate(false);
}

}  // namespace
}  // namespace callback
}  // namespace nimbus
