/*
 * Exercises the reference-counted future API from outside, checking ids, reference counts,
 * statuses, callback order and the assertions and warnings it logs. Futures are allocated on an
 * API, held through handles, `Future`s, slots and callbacks, then completed, released or torn down
 * with the API. Two kinds of probe make hidden effects visible: result data that counts its
 * deletions, and tags whose callback and delete function write to a journal. Counts are read by
 * id, so a test can ask about a future it no longer holds; -1 then means that the id names none.
 * Most tests share a fixture, while those about wrapping or destroying an API build their own.
 */
#include "nimbus/future/reference_counted_future_impl.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/future/future_test_support.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using test_support::DeleteTag;
using test_support::Journal;
using test_support::ReferenceCount;
using test_support::RunTag;
using test_support::Tag;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Result data whose delete function counts its calls.
struct CountedData {
  // Points at a counter in the test's own frame, which must outlive the future that holds this
  // data.
  int* deletes;
};
// Increments rather than sets a flag, so a double deletion would show as 2 and a leak as 0.
void DeleteCountedData(void* data) {
  auto* counted = static_cast<CountedData*>(data);
  ++*counted->deletes;
  delete counted;
}

// Members are destroyed in reverse order, so `api_` goes first. Callbacks still attached at that
// point have their tags deleted while `journal_` and the log capture are alive; moving `api_`
// above them would break that.
class FutureApiTest : public ::testing::Test {
 protected:
  // The raw pointer is handed to the API together with `&DeleteTag`, whose "delete" entry in the
  // journal shows that the API let go of it.
  Tag* NewTag(const std::string& name) { return new Tag{&journal_, name}; }

  test_support::TestLogCapture log_;
  Journal journal_;
  // Two slots, so 0 and 1 are valid function indexes in the fixture's tests and -1 asks for no
  // slot.
  ReferenceCountedFutureImpl api_{2};
};

// One counter serves all allocations: the slotless call takes 1, and slots 0 and 1 then get 2 and
// 3.
TEST_F(FutureApiTest, IdsStartAtOneAndRise) {
  FutureHandle a = api_.Allocate(-1);
  FutureHandle b = api_.Allocate(0);
  FutureHandle c = api_.Allocate(1);
  EXPECT_EQ(a.id(), 1u);
  EXPECT_EQ(b.id(), 2u);
  EXPECT_EQ(c.id(), 3u);
  EXPECT_EQ(a.api(), &api_);
}

TEST_F(FutureApiTest, IdZeroIsNeverIssuedAfterWrapping) {
  // Ids run up to 4 here.
  ReferenceCountedFutureImpl api(2, /*last_id=*/4);
  FutureHandle one = api.Allocate(-1);  // id 1 stays in use
  // The returned handle is the future's only reference, and this temporary dies at the end of the
  // statement, so the future is destroyed although it is still pending.
  api.Allocate(-1);                     // 2 and 3 are free again at once
  api.Allocate(-1);
  FutureHandle last = api.Allocate(-1);
  FutureHandle wrapped = api.Allocate(-1);
  // Futures 1, 4 and 2 are alive here, which is the limit of `last_id - 1` = 3, so 3 is the one id
  // left to issue.
  FutureHandle next = api.Allocate(-1);
  EXPECT_EQ(one.id(), 1u);
  EXPECT_EQ(last.id(), 4u);
  // 0 is skipped, and so is 1, which is still alive.
  EXPECT_EQ(wrapped.id(), 2u);
  EXPECT_EQ(next.id(), 3u);
  EXPECT_EQ(api.GetFutureStatus(one), kFutureStatusPending);

  // Without a limit the count runs through every id; 0 asks for that too.
  EXPECT_EQ(ReferenceCountedFutureImpl::kLastFutureId,
            std::numeric_limits<FutureHandleId>::max());
  ReferenceCountedFutureImpl unlimited(0, /*last_id=*/0);
  FutureHandle first = unlimited.Allocate(-1);
  EXPECT_EQ(first.id(), 1u);
  EXPECT_EQ(unlimited.Allocate(-1).id(), 2u);
}

TEST_F(FutureApiTest, ReferenceCountsFollowHandlesAndFutures) {
  // The handle stays in scope until the end of the test so that the slot's reference can later be
  // told apart from the handle's.
  FutureHandle slot_handle = api_.Allocate(0);
  const FutureHandleId slot_id = slot_handle.id();
  // The returned handle and the slot's last result.
  EXPECT_EQ(ReferenceCount(api_, slot_id), 2);

  FutureHandle handle = api_.Allocate(-1);
  const FutureHandleId id = handle.id();
  EXPECT_EQ(ReferenceCount(api_, id), 1);

  struct Step {
    const char* what;
    int expected;
  };
  FutureHandle copy;
  FutureHandle moved;
  Future future;
  Future future_copy;
  Future future_moved;
  // The steps run in order on the same variables, so each expected count builds on the one before:
  // 1 at the start, up to 4 with `handle`, `moved`, `future` and `future_copy`, then down to 1
  // when `handle` alone remains. A new step must leave the later numbers valid or adjust them.
  // Moves and self-assignments keep the count, because a reference changes hands or stays where it
  // is.
  const std::vector<std::pair<Step, std::function<void()>>> steps = {
      {{"copy handle", 2}, [&] { copy = handle; }},
      {{"move handle", 2}, [&] { moved = std::move(copy); }},
      {{"future from handle", 3}, [&] { future = Future(&api_, handle); }},
      {{"copy future", 4}, [&] { future_copy = future; }},
      {{"self-assign future", 4}, [&] { future_copy = *&future_copy; }},
      {{"move future", 4}, [&] { future_moved = std::move(future_copy); }},
      {{"release future", 3}, [&] { future_moved.Release(); }},
      {{"release twice", 3}, [&] { future_moved.Release(); }},
      {{"detach handle", 2}, [&] { moved.Detach(); }},
      {{"self-assign handle", 2}, [&] { handle = *&handle; }},
      {{"destroy future", 1}, [&] { future = Future(); }},
  };
  for (const auto& step : steps) {
    step.second();
    EXPECT_EQ(ReferenceCount(api_, id), step.first.expected) << step.first.what;
  }
  // A moved-from handle loses both its id and its API, whereas a detached one loses only the API.
  EXPECT_EQ(copy.id(), kInvalidFutureHandleId);
  EXPECT_EQ(copy.api(), nullptr);
  EXPECT_EQ(moved.id(), id);  // detached: still names the future
  EXPECT_EQ(moved.api(), nullptr);
  EXPECT_EQ(future_copy.status(), kFutureStatusInvalid);

  // Drops the last reference, so the future is destroyed and its id reads -1.
  handle = FutureHandle();
  EXPECT_EQ(ReferenceCount(api_, id), -1);

  // A new future in the same slot releases the slot's hold on the old one.
  FutureHandle replacement = api_.Allocate(0);
  // The old future had 2 references; the slot gave up one, which leaves `slot_handle`. The
  // replacement starts at 2 in the same way, from its handle and the slot.
  EXPECT_EQ(ReferenceCount(api_, slot_id), 1);
  EXPECT_EQ(ReferenceCount(api_, replacement.id()), 2);
  slot_handle = FutureHandle();
  EXPECT_EQ(ReferenceCount(api_, slot_id), -1);
}

TEST_F(FutureApiTest, CompletionStoresOutcomeAndExposesResult) {
  int deletes = 0;
  auto* data = new CountedData{&deletes};
  FutureHandle handle = api_.Allocate(0, data, &DeleteCountedData);
  EXPECT_EQ(api_.GetFutureStatus(handle), kFutureStatusPending);
  EXPECT_EQ(api_.GetFutureErrorCode(handle), 0);
  EXPECT_STREQ(api_.GetFutureErrorMessage(handle), "");
  // The result stays hidden until completion, but the completing side sees it.
  EXPECT_EQ(api_.GetFutureResultData(handle), nullptr);
  {
    // The backing pointer may be used only under the mutex. The block ends before `Complete`,
    // which must not be called with the mutex held.
    MutexLock lock(api_.mutex());
    EXPECT_EQ(ReferenceCountedFutureImpl::GetResultData(api_.FindBacking(handle.id())), data);
  }

  api_.Complete(handle, 7, nullptr);
  EXPECT_EQ(api_.GetFutureStatus(handle), kFutureStatusComplete);
  EXPECT_EQ(api_.GetFutureErrorCode(handle), 7);
  EXPECT_STREQ(api_.GetFutureErrorMessage(handle), "");
  // The result is exposed by completion alone; the non-zero error code 7 does not hide it.
  EXPECT_EQ(api_.GetFutureResultData(handle), data);

  FutureHandle other = api_.Allocate(-1);
  api_.Complete(other, -3, "went wrong");
  EXPECT_EQ(api_.GetFutureErrorCode(other), -3);
  EXPECT_STREQ(api_.GetFutureErrorMessage(other), "went wrong");

  EXPECT_EQ(deletes, 0);
  // The first future has two holders, the handle and slot 0. Dropping the handle leaves the slot's
  // reference, so the data is deleted only when the next allocation takes the slot over.
  handle = FutureHandle();
  api_.Allocate(0);  // the slot lets go of the first future
  EXPECT_EQ(deletes, 1);
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(FutureApiTest, CompletingTwiceAssertsAndKeepsTheFirstOutcome) {
  FutureHandle handle = api_.Allocate(-1);
  api_.Complete(handle, 1, "first");
  // The second call is refused with a logged assertion, which the capture records without ending
  // the test, so the stored outcome can still be read.
  api_.Complete(handle, 2, "second");
  EXPECT_THAT(log_.Asserts(), ElementsAre("GetFutureStatus(handle) == kFutureStatusPending"));
  EXPECT_EQ(api_.GetFutureErrorCode(handle), 1);
  EXPECT_STREQ(api_.GetFutureErrorMessage(handle), "first");
}

TEST_F(FutureApiTest, HandlesThatNameNoFutureGetDefaults) {
  FutureHandle released = api_.Allocate(-1);
  const FutureHandleId released_id = released.id();
  released = FutureHandle();
  // Three ways to miss: no id at all, an id whose future is gone, and an id the counter has not
  // reached. No case allocates anything, so the released id is not taken again during the loop.
  const std::vector<std::pair<const char*, FutureHandle>> cases = {
      {"invalid", FutureHandle()},
      {"released", FutureHandle::Detached(released_id)},
      {"never issued", FutureHandle::Detached(12345)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const FutureHandle& handle = c.second;
    EXPECT_EQ(api_.GetFutureStatus(handle), kFutureStatusInvalid);
    EXPECT_EQ(api_.GetFutureErrorCode(handle), -1);
    EXPECT_STREQ(api_.GetFutureErrorMessage(handle), "Invalid Future");
    EXPECT_EQ(api_.GetFutureResultData(handle), nullptr);
    // None of these calls may assert, not even the release or the completion; the check on the log
    // after the loop covers all three cases.
    api_.AddFutureReference(handle);
    api_.ReleaseFutureReference(handle);
    api_.Complete(handle, 0);
    api_.SetContextData(handle, nullptr, nullptr);
    api_.ForceReleaseFuture(handle);
    api_.RemoveCompletionCallback(handle, CompletionCallbackHandle());

    // Nothing runs, nothing is registered, and the user data is freed.
    journal_.events.clear();
    // The API takes ownership of the tag even though it registers nothing, so the journal must
    // show "delete cb" and no "run cb".
    CompletionCallbackHandle added =
        api_.AddCompletionCallback(handle, &RunTag, NewTag("cb"), &DeleteTag, false);
    EXPECT_TRUE(added.empty());
    // The lambda captures a copy of the pointer, so the use count stays above 1 for as long as any
    // copy of the function exists.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    added = api_.AddCompletionFunction(
        handle, [token, &ran](const Future&) { ran = true; }, true);
    EXPECT_TRUE(added.empty());
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1) << "the function's copy was not freed";
    EXPECT_THAT(journal_.Events(), ElementsAre("delete cb"));
  }
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(FutureApiTest, CallbacksRunSingleFirstThenInRegistrationOrder) {
  FutureHandle handle = api_.Allocate(-1);
  const CompletionCallbackHandle b =
      api_.AddCompletionCallback(handle, &RunTag, NewTag("b"), &DeleteTag, false);
  // Registered second but expected to run first, because the single callback goes ahead of the
  // listed ones.
  api_.AddCompletionCallback(handle, &RunTag, NewTag("single"), &DeleteTag, true);
  api_.AddCompletionCallback(handle, &RunTag, NewTag("c"), &DeleteTag, false);
  api_.AddCompletionFunction(handle, [this](const Future& future) {
    journal_.Add("run function status " + std::to_string(future.status()));
  }, false);
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(b.callback, &RunTag);
  // The handle, and one per attached callback.
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 5);
  EXPECT_THAT(journal_.Events(), IsEmpty());

  api_.Complete(handle, 0);
  EXPECT_THAT(journal_.Events(),
              ElementsAre("run single status 0", "delete single", "run b status 0", "delete b",
                          "run c status 0", "delete c", "run function status 0"));
  // Each of the four entries gave up its reference after running, taking the count from 5 back to
  // the handle's 1.
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 1);
  EXPECT_FALSE(api_.IsRunningCallback());
}

TEST_F(FutureApiTest, SecondSingleCallbackReplacesTheFirst) {
  FutureHandle handle = api_.Allocate(-1);
  api_.AddCompletionCallback(handle, &RunTag, NewTag("first"), &DeleteTag, true);
  // Replacing the single callback deletes the first tag at once without running it. The new
  // entry's reference takes the place of the old one's, so the count stays at 2: the handle and
  // one callback.
  api_.AddCompletionCallback(handle, &RunTag, NewTag("second"), &DeleteTag, true);
  EXPECT_THAT(journal_.Events(), ElementsAre("delete first"));
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 2);
  api_.Complete(handle, 0);
  EXPECT_THAT(journal_.Events(), ElementsAre("delete first", "run second status 0", "delete second"));
}

TEST_F(FutureApiTest, CallbackOnCompleteFutureRunsAtOnceOnTheCallingThread) {
  FutureHandle handle = api_.Allocate(-1);
  api_.Complete(handle, 0);
  std::thread::id ran_on;
  // The returned handle is empty because the callback has already run and there is nothing left to
  // remove.
  const CompletionCallbackHandle added = api_.AddCompletionFunction(
      handle, [&ran_on](const Future&) { ran_on = std::this_thread::get_id(); }, false);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(added.empty());
  const CompletionCallbackHandle tagged =
      api_.AddCompletionCallback(handle, &RunTag, NewTag("late"), &DeleteTag, true);
  EXPECT_TRUE(tagged.empty());
  EXPECT_THAT(journal_.Events(), ElementsAre("run late status 0", "delete late"));
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 1);
}

TEST_F(FutureApiTest, RemovedCallbackNeverRunsAndFreesItsData) {
  FutureHandle handle = api_.Allocate(-1);
  const CompletionCallbackHandle single =
      api_.AddCompletionCallback(handle, &RunTag, NewTag("single"), &DeleteTag, true);
  // `listed` and `kept` share the callback and the delete function and differ only in their user
  // data, so removal has to compare that field to pick the right one.
  const CompletionCallbackHandle listed =
      api_.AddCompletionCallback(handle, &RunTag, NewTag("listed"), &DeleteTag, false);
  api_.AddCompletionCallback(handle, &RunTag, NewTag("kept"), &DeleteTag, false);
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 4);

  // A handle that matches in only two of three fields removes nothing.
  CompletionCallbackHandle partial = listed;
  partial.user_data_delete_fn = nullptr;
  api_.RemoveCompletionCallback(handle, partial);
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 4);

  api_.RemoveCompletionCallback(handle, listed);
  api_.RemoveCompletionCallback(handle, single);
  EXPECT_THAT(journal_.Events(), ElementsAre("delete listed", "delete single"));
  // The count of 4 was the handle plus three callbacks; the two removals leave the handle and
  // "kept".
  EXPECT_EQ(ReferenceCount(api_, handle.id()), 2);
  api_.Complete(handle, 0);
  EXPECT_THAT(journal_.Events(),
              ElementsAre("delete listed", "delete single", "run kept status 0", "delete kept"));
}

TEST_F(FutureApiTest, CallbackReleasingTheLastReferenceKeepsTheFutureUntilItReturns) {
  int deletes = 0;
  // The results are recorded inside the callback and checked after it. They start at values the
  // checks reject, such as -1 for `deletes_inside`, so a callback that did not run would fail the
  // test. The id is kept apart because the `Future` names nothing once released.
  struct State {
    ReferenceCountedFutureImpl* api;
    Future future;
    FutureHandleId id = 0;
    int* deletes;
    bool alive_after_release = false;
    int deletes_inside = -1;
    FutureStatus status_inside = kFutureStatusInvalid;
  } state{&api_, Future(), 0, &deletes};
  {
    // The handle lives only in this block; afterwards `state.future` is the sole holder, which the
    // count of 1 confirms.
    FutureHandle handle = api_.Allocate(-1, new CountedData{&deletes}, &DeleteCountedData);
    state.id = handle.id();
    state.future = Future(&api_, handle);
  }
  ASSERT_EQ(ReferenceCount(api_, state.id), 1);
  api_.AddCompletionFunction(state.future.handle(), [&state](const Future& future) {
    state.future.Release();  // the last outside reference
    // Asks only for a positive count, so the test does not depend on how many references the
    // callback run itself holds.
    state.alive_after_release = ReferenceCount(*state.api, state.id) > 0;
    state.deletes_inside = *state.deletes;
    state.status_inside = future.status();
  }, false);
  api_.Complete(state.future.handle(), 0);
  EXPECT_TRUE(state.alive_after_release);
  EXPECT_EQ(state.deletes_inside, 0);
  EXPECT_EQ(state.status_inside, kFutureStatusComplete);
  // Freed once the callback run let go of it.
  EXPECT_EQ(ReferenceCount(api_, state.id), -1);
  EXPECT_EQ(deletes, 1);
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(FutureApiTest, CallbackMayForceReleaseItsOwnFuture) {
  FutureHandle handle = api_.Allocate(-1);
  const FutureHandleId id = handle.id();
  // Captures the id instead of the handle, since a copied handle would add a reference. A detached
  // handle is enough to name the future.
  api_.AddCompletionFunction(handle, [this, id](const Future&) {
    api_.ForceReleaseFuture(FutureHandle::Detached(id));
  }, false);
  api_.AddCompletionCallback(handle, &RunTag, NewTag("after"), &DeleteTag, false);
  api_.Complete(handle, 0);
  // The later callback went with the future: freed, never run.
  EXPECT_THAT(journal_.Events(), ElementsAre("delete after"));
  EXPECT_EQ(ReferenceCount(api_, id), -1);
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(FutureApiTest, ForceReleaseDestroysWhateverTheCount) {
  int deletes = 0;
  FutureHandle handle = api_.Allocate(0, new CountedData{&deletes}, &DeleteCountedData);
  FutureHandle copy = handle;
  Future future(&api_, handle);
  api_.AddCompletionCallback(handle, &RunTag, NewTag("pending"), &DeleteTag, false);
  // Five references exist here: `handle`, `copy`, `future`, slot 0 and the pending callback. The
  // future is destroyed regardless, and the callback's tag is deleted without a run.
  api_.ForceReleaseFuture(handle);
  EXPECT_EQ(deletes, 1);
  EXPECT_THAT(journal_.Events(), ElementsAre("delete pending"));
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  // The slot still has its `Future`, but that names nothing now. It is not pending, so a plain
  // copy comes back and no client future is created.
  EXPECT_EQ(api_.LastResult(0).status(), kFutureStatusInvalid);
  // The remaining holders release nothing when they go.
  handle = FutureHandle();
  copy = FutureHandle();
  future.Release();
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(FutureApiTest, DataAndContextDataAreFreedWithTheFuture) {
  int data_deletes = 0;
  int context_deletes = 0;
  FutureHandle handle = api_.Allocate(-1, new CountedData{&data_deletes}, &DeleteCountedData);
  // A separate counter for the context data shows that each of the two values is deleted exactly
  // once.
  api_.SetContextData(handle, new CountedData{&context_deletes}, &DeleteCountedData);
  handle = FutureHandle();
  EXPECT_EQ(data_deletes, 1);
  EXPECT_EQ(context_deletes, 1);
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(FutureApiTest, MisuseIsReportedAsAssertions) {
  int dummy = 0;
  // Data without a delete function: reported at destruction, left alone.
  FutureHandle handle = api_.Allocate(-1, &dummy, nullptr);
  // The missing delete function is reported when the context data is set. Two more assertions
  // follow when the handle is dropped, the result data's before the context data's.
  api_.SetContextData(handle, &dummy, nullptr);
  EXPECT_THAT(log_.Asserts(),
              ElementsAre("(delete_context_data_fn != nullptr) || (context_data == nullptr)"));
  handle = FutureHandle();
  EXPECT_THAT(log_.Asserts(),
              ElementsAre("(delete_context_data_fn != nullptr) || (context_data == nullptr)",
                          "data_delete_fn != nullptr", "context_data_delete_fn != nullptr"));

  // Releasing a future whose count is already 0 is refused.
  FutureHandle other = api_.Allocate(-1);
  const FutureHandleId id = other.id();
  {
    MutexLock lock(api_.mutex());
    // Sets the count to 0 behind the handle's back, under the mutex as any use of a backing
    // requires.
    api_.FindBacking(id)->reference_count = 0;
  }
  api_.ReleaseFutureReference(FutureHandle::Detached(id));
  // Looks at the last assertion only, because those from the first half of the test are still in
  // the log.
  EXPECT_EQ(log_.Asserts().back(), "backing->reference_count > 0");
  EXPECT_EQ(ReferenceCount(api_, id), 0);
  // The count no longer matches the holders, so the future is removed by force and the handle
  // detached, which keeps its destructor from releasing a reference that was already taken away.
  api_.ForceReleaseFuture(FutureHandle::Detached(id));
  other.Detach();
}

TEST_F(FutureApiTest, SafetyQueriesFollowPendingFuturesAndCallbacks) {
  EXPECT_TRUE(api_.IsSafeToDelete());
  EXPECT_FALSE(api_.HasExternalReferences());
  EXPECT_FALSE(api_.IsRunningCallback());
  EXPECT_FALSE(api_.IsDeletionRequested());

  FutureHandle handle = api_.Allocate(0);
  EXPECT_FALSE(api_.IsSafeToDelete());
  // Two references against one held by a slot.
  EXPECT_TRUE(api_.HasExternalReferences());

  // Both flags start opposite to the expected values, so they pass only if the callback really
  // ran. The future is already complete at that point, so it is the running callback that makes
  // deletion unsafe.
  bool running_inside = false;
  bool safe_inside = true;
  api_.AddCompletionFunction(handle, [&](const Future&) {
    running_inside = api_.IsRunningCallback();
    safe_inside = api_.IsSafeToDelete();
  }, false);
  api_.Complete(handle, 0);
  EXPECT_TRUE(running_inside);
  EXPECT_FALSE(safe_inside);
  EXPECT_FALSE(api_.IsRunningCallback());
  EXPECT_TRUE(api_.IsSafeToDelete());

  EXPECT_TRUE(api_.HasExternalReferences());
  handle = FutureHandle();
  // One reference is left in total and a slot holds it, so nothing outside the API's own slots
  // counts any more.
  EXPECT_FALSE(api_.HasExternalReferences());
  // Nothing may complete a future on `api_` after this: the API would delete itself at the end of
  // that call, and here it is a fixture member, not a heap object.
  api_.RequestDeletion();
  EXPECT_TRUE(api_.IsDeletionRequested());
}

TEST(FutureApiDeletionTest, RequestedDeletionHappensAfterTheOutermostCompletion) {
  test_support::TestLogCapture log;
  int deletes = 0;
  // Must come from `new` and is not deleted here, because the API deletes itself.
  auto* api = new ReferenceCountedFutureImpl(1);
  FutureHandle outer = api->Allocate(-1);
  FutureHandle inner = api->Allocate(0, new CountedData{&deletes}, &DeleteCountedData);
  bool requested_inside = false;
  // Completing `inner` from a callback must not delete the API under the
  // completion that is still running.
  api->AddCompletionFunction(outer, [api, &inner, &requested_inside](const Future&) {
    // This nested completion ends while the outer callback is still running, so it leaves the API
    // alive and the next line can still query it.
    api->Complete(inner, 0);
    requested_inside = api->IsDeletionRequested();
  }, false);
  EXPECT_FALSE(api->IsSafeToDelete());
  api->RequestDeletion();
  // The API is gone when this returns, so `api` must not be used below. Only the handles, which
  // the destruction detached, and the local counters are read from here on.
  api->Complete(outer, 0);
  EXPECT_TRUE(requested_inside);
  // Deleted now: the slot's future went with it, and the handles were let go.
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(outer.api(), nullptr);
  EXPECT_EQ(inner.api(), nullptr);
  EXPECT_THAT(log.Asserts(), IsEmpty());
}

TEST(FutureApiDeletionTest, DestructionWarnsAboutLiveFuturesInAscendingIdOrder) {
  test_support::TestLogCapture log;
  // Ids run up to 10 here, so 10 is issued before 3: ids 1 and 2 stay taken
  // by futures held only by `Future`s (released without a warning), 3 to 9
  // are free again at once, and the count wraps after 10.
  auto api = std::make_unique<ReferenceCountedFutureImpl>(1, /*last_id=*/10);
  int data_deletes = 0;
  Journal journal;

  std::vector<Future> held_low;
  for (FutureHandleId id = 1; id < 10; ++id) {
    FutureHandle handle = api->Allocate(-1);
    ASSERT_EQ(handle.id(), id);
    if (id <= 2) held_low.emplace_back(api.get(), handle);
  }
  // Issued in the order 10, 3, 4, while the warnings are expected as 3, 4, 10, so the test tells
  // id order from allocation order.
  FutureHandle ten = api->Allocate(-1, new CountedData{&data_deletes}, &DeleteCountedData);
  FutureHandle three = api->Allocate(0);
  ASSERT_EQ(three.id(), 3u);
  // Only a pending callback holds future 4.
  api->AddCompletionCallback(api->Allocate(-1), &RunTag, new Tag{&journal, "orphan"}, &DeleteTag,
                             false);
  // A future held only by `Future`s is released without a warning, and so
  // is a client future of 3, which goes with its source.
  FutureHandle five = api->Allocate(-1);
  Future held(api.get(), five);
  five = FutureHandle();
  // Slot 0 holds future 3, which is pending, so this allocates a client future, and it takes the
  // next id, 6.
  Future slot = api->LastResult(0);
  ASSERT_EQ(slot.status(), kFutureStatusPending);
  ASSERT_EQ(slot.id(), 6u);

  char address[16];
  // Built before the reset, while the pointer is still available. The warning prints the address
  // with %X, so only the low 32 bits count: 0x7F0012345678 gives "0x12345678". At most 2 + 8
  // characters and the terminator are needed, which fits in 16.
  std::snprintf(address, sizeof(address), "0x%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(api.get()) & 0xFFFFFFFFu));
  api.reset();

  std::vector<std::string> expected;
  // Futures 1, 2, 5 and 6 are missing on purpose: only `Future`s held them, and those are released
  // before the warnings are given.
  for (int id : {3, 4, 10}) {
    expected.push_back("Future with handle " + std::to_string(id) +
                       " still exists though its backing API " + address +
                       " is being deleted. Please call Future::Release() before deleting the "
                       "backing API.");
  }
  EXPECT_EQ(log.Warnings(), expected);
  EXPECT_EQ(data_deletes, 1);
  // The callback on future 4 is dropped with its tag deleted; it does not run, since the future
  // was not completed.
  EXPECT_THAT(journal.Events(), ElementsAre("delete orphan"));
  EXPECT_EQ(held.status(), kFutureStatusInvalid);
  EXPECT_EQ(held.api(), nullptr);
  EXPECT_EQ(slot.api(), nullptr);
  EXPECT_EQ(ten.api(), nullptr);
  // Detaching clears the API pointer but keeps the id, so the handle can go out of scope without
  // touching the destroyed API.
  EXPECT_EQ(ten.id(), 10u);
  EXPECT_EQ(three.api(), nullptr);
  EXPECT_THAT(log.Asserts(), IsEmpty());
}

}  // namespace
}  // namespace nimbus
