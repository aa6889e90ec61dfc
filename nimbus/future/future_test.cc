/*
 * Checks that a Future forwards queries and callbacks to its API, answers with fixed defaults when
 * it is empty, and keeps the reference count exact when moved or assigned.
 */
#include "nimbus/future/future.h"

#include <memory>
#include <utility>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/future/future_test_support.h"
#include "nimbus/future/reference_counted_future_impl.h"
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

TEST(FutureTest, EmptyFuturesAnswerWithTheInvalidDefaults) {
  ReferenceCountedFutureImpl api(1);
  Future released(&api, api.Allocate(-1));
  released.Release();
  // A null api leaves the Future empty even though the handle names id 3.
  Future from_null_api(nullptr, FutureHandle::Detached(3));
  struct Case {
    const char* what;
    const Future* future;
  };
  const Future default_constructed;
  const Case cases[] = {
      {"default", &default_constructed},
      {"released", &released},
      {"null api", &from_null_api},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.future->api(), nullptr);
    EXPECT_EQ(c.future->status(), kFutureStatusInvalid);
    EXPECT_EQ(c.future->error(), -1);
    EXPECT_STREQ(c.future->error_message(), "Invalid Future");
    EXPECT_EQ(c.future->result_void(), nullptr);
    // Registering on an empty future frees the user data and runs nothing.
    Journal journal;
    // The tag is heap-allocated and its delete function frees it, so the call itself must dispose
    // of it; the journal is new for each case and should show just that delete.
    EXPECT_TRUE(
        c.future->OnCompletion(&RunTag, new Tag{&journal, "cb"}, &DeleteTag, false).empty());
    bool ran = false;
    EXPECT_TRUE(c.future->OnCompletion([&ran](const Future&) { ran = true; }).empty());
    EXPECT_FALSE(ran);
    EXPECT_THAT(journal.Events(), ElementsAre("delete cb"));
  }
}

TEST(FutureTest, QueriesAndCallbacksForwardToTheApi) {
  test_support::TestLogCapture log;
  ReferenceCountedFutureImpl api(1);
  int result = 42;
  // The result lives on the stack, so its delete function does nothing; it still has to be
  // non-null, or destroying the backing would log an assert.
  Future future(&api, api.Allocate(0, &result, [](void*) {}));
  EXPECT_EQ(future.api(), &api);
  EXPECT_EQ(future.id(), 1u);
  EXPECT_EQ(future.handle().id(), 1u);
  EXPECT_EQ(future.handle().api(), nullptr) << "a Future's handle is kept detached";
  EXPECT_EQ(future.status(), kFutureStatusPending);
  EXPECT_EQ(future.result_void(), nullptr);

  Journal journal;
  // Matching compares callback, user data and delete function; the separate Tag objects are what
  // tell this entry from the next one.
  const CompletionCallbackHandle removed =
      future.OnCompletion(&RunTag, new Tag{&journal, "removed"}, &DeleteTag, false);
  future.OnCompletion(&RunTag, new Tag{&journal, "kept"}, &DeleteTag, true);
  future.RemoveOnCompletion(removed);
  api.Complete(future.handle(), 3, "three");
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(future.error(), 3);
  EXPECT_STREQ(future.error_message(), "three");
  EXPECT_EQ(future.result_void(), &result);
  EXPECT_THAT(journal.Events(), ElementsAre("delete removed", "run kept status 0", "delete kept"));
  EXPECT_THAT(log.Asserts(), IsEmpty());
}

TEST(FutureTest, MovingPassesTheReferenceOn) {
  ReferenceCountedFutureImpl api(0);
  FutureHandle handle = api.Allocate(-1);
  Future source(&api, handle);
  // One for the handle, one for the Future.
  ASSERT_EQ(ReferenceCount(api, handle.id()), 2);

  Future moved(std::move(source));
  EXPECT_EQ(ReferenceCount(api, handle.id()), 2);
  EXPECT_EQ(source.api(), nullptr);
  EXPECT_EQ(moved.status(), kFutureStatusPending);

  // Self-move through an alias (the compiler rejects the plain spelling).
  Future& alias = moved;
  // Must leave the reference in place: the count stays 2 and the future keeps its api.
  moved = std::move(alias);
  EXPECT_EQ(ReferenceCount(api, handle.id()), 2);
  EXPECT_EQ(moved.api(), &api);

  // Assigning over a live future releases what it held.
  FutureHandle other = api.Allocate(-1);
  Future target(&api, other);
  // `other` drops from 2 to 1, leaving its handle; the first future rises from 2 to 3, held by the
  // handle, `moved` and `target`.
  target = moved;
  EXPECT_EQ(ReferenceCount(api, other.id()), 1);
  EXPECT_EQ(ReferenceCount(api, handle.id()), 3);
}

}  // namespace
}  // namespace nimbus
