/*
 * Exercises futures returned by LastResult: how they complete with their source, which references
 * hold both sides, and what happens when either is force-released. User data is a Tag whose run
 * and delete functions write to the journal, so the expected events show whether a callback ran or
 * was dropped, and in which order.
 */
#include "nimbus/future/future_proxy.h"

#include <string>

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

int g_result = 0;
// A non-null function is needed because a backing with data and no delete function logs an assert;
// g_result is static, so there is nothing to free.
void NoDelete(void*) {}

class LastResultTest : public ::testing::Test {
 protected:
  Tag* NewTag(const std::string& name) { return new Tag{&journal_, name}; }

  test_support::TestLogCapture log_;
  Journal journal_;
  // Declared last and so destroyed first: tags freed by the API's destructor still find the
  // journal.
  ReferenceCountedFutureImpl api_{2};
};

TEST_F(LastResultTest, PendingSlotGivesAClientThatCompletesWithTheSource) {
  FutureHandle source = api_.Allocate(0, &g_result, &NoDelete);
  Future client = api_.LastResult(0);
  Future second = api_.LastResult(0);
  EXPECT_EQ(client.id(), 2u);
  EXPECT_EQ(second.id(), 3u);
  EXPECT_EQ(client.status(), kFutureStatusPending);
  // The client already stores the source's data pointer, but the API returns null until the status
  // is complete.
  EXPECT_EQ(client.result_void(), nullptr);
  // Handle, slot, and one reference per client.
  EXPECT_EQ(ReferenceCount(api_, source.id()), 4);
  // The proxy's list, the client's record, and the Future.
  EXPECT_EQ(ReferenceCount(api_, client.id()), 3);

  client.OnCompletion(&RunTag, NewTag("client"), &DeleteTag, false);
  second.OnCompletion(&RunTag, NewTag("second"), &DeleteTag, false);
  api_.AddCompletionCallback(source, &RunTag, NewTag("source"), &DeleteTag, false);
  api_.Complete(source, 5, "late");

  for (const Future* future : {&client, &second}) {
    EXPECT_EQ(future->status(), kFutureStatusComplete);
    EXPECT_EQ(future->error(), 5);
    EXPECT_STREQ(future->error_message(), "late");
    EXPECT_EQ(future->result_void(), &g_result);
  }
  // Complete runs client callbacks in registration order and the source's own last, deleting each
  // one's user data before the next runs. Status 0 is kFutureStatusComplete.
  EXPECT_THAT(journal_.Events(),
              ElementsAre("run client status 0", "delete client", "run second status 0",
                          "delete second", "run source status 0", "delete source"));
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(LastResultTest, CompleteOrEmptySlotsAnswerWithoutAClient) {
  FutureHandle done = api_.Allocate(0);
  api_.Complete(done, 0);
  EXPECT_EQ(api_.LastResult(0).id(), done.id());
  // The handle and the slot; the Future returned above was a temporary and has given its reference
  // back.
  EXPECT_EQ(ReferenceCount(api_, done.id()), 2);

  // Slot 1 exists but holds no future; -1 and 2 lie outside the two slots.
  for (int index : {1, -1, 2}) {
    SCOPED_TRACE(index);
    Future none = api_.LastResult(index);
    EXPECT_EQ(none.api(), nullptr);
    EXPECT_EQ(none.status(), kFutureStatusInvalid);
  }
}

TEST_F(LastResultTest, ForceReleasedClientDropsItsHoldOnTheSource) {
  FutureHandle source = api_.Allocate(0);
  Future client = api_.LastResult(0);
  ASSERT_EQ(ReferenceCount(api_, source.id()), 3);
  api_.ForceReleaseFuture(client.handle());
  EXPECT_EQ(ReferenceCount(api_, client.id()), -1);
  // From 3 (handle, slot, client) to 2: destroying the client frees its record, which unregisters
  // it and releases the source.
  EXPECT_EQ(ReferenceCount(api_, source.id()), 2);
  EXPECT_EQ(client.status(), kFutureStatusInvalid);

  api_.Complete(source, 0);
  EXPECT_EQ(api_.GetFutureStatus(source), kFutureStatusComplete);
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(LastResultTest, DestroyingTheSourceDestroysItsClients) {
  FutureHandle source = api_.Allocate(0);
  Future client = api_.LastResult(0);
  client.OnCompletion(&RunTag, NewTag("client"), &DeleteTag, false);
  api_.ForceReleaseFuture(source);
  EXPECT_EQ(ReferenceCount(api_, source.id()), -1);
  EXPECT_EQ(ReferenceCount(api_, client.id()), -1);
  EXPECT_EQ(client.status(), kFutureStatusInvalid);
  EXPECT_THAT(journal_.Events(), ElementsAre("delete client"));
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(LastResultTest, ClientCallbackMayDestroyTheSourceDuringCompletion) {
  FutureHandle source = api_.Allocate(0);
  const FutureHandleId source_id = source.id();
  Future first = api_.LastResult(0);
  Future second = api_.LastResult(0);
  first.OnCompletion([this, source_id](const Future&) {
    api_.ForceReleaseFuture(FutureHandle::Detached(source_id));
  });
  second.OnCompletion(&RunTag, NewTag("second"), &DeleteTag, false);
  api_.AddCompletionCallback(source, &RunTag, NewTag("source"), &DeleteTag, false);
  // The first client's callback destroys the source, whose destructor frees its own callbacks
  // before its proxy releases the clients; hence "delete source" comes ahead of "delete second".
  api_.Complete(source, 0);
  // The source went, and the other client with it: their callbacks were
  // dropped, not run, and nothing was reported as misuse.
  EXPECT_THAT(journal_.Events(), ElementsAre("delete source", "delete second"));
  EXPECT_EQ(ReferenceCount(api_, source_id), -1);
  EXPECT_EQ(ReferenceCount(api_, second.id()), -1);
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

}  // namespace
}  // namespace nimbus
