/*
 * Checks that each owner address keeps one API until its release, which leaves another owner's API
 * in place.
 */
#include "nimbus/future/future_api_registry.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/future/future_test_support.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {


TEST(FutureApiRegistryTest, OneApiPerOwnerUntilReleased) {
  test_support::TestLogCapture log;
  int owner = 0;
  int other_owner = 0;
  ReferenceCountedFutureImpl* api = AllocateFutureApi(&owner, 2);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->function_count(), 2);
  // The 5 is ignored: this owner already has an API with 2 slots.
  EXPECT_EQ(AllocateFutureApi(&owner, 5), api);
  ReferenceCountedFutureImpl* other = AllocateFutureApi(&other_owner, 1);
  EXPECT_NE(other, api);

  FutureHandle live = api->Allocate(-1);
  ASSERT_EQ(live.id(), 1u);
  ReleaseFutureApi(&owner);
  // Deleted at once: the handle was let go, with a warning for its future.
  EXPECT_EQ(live.api(), nullptr);
  EXPECT_EQ(log.Warnings().size(), 1u);

  ReleaseFutureApi(&owner);  // unknown now: nothing happens
  ReferenceCountedFutureImpl* fresh = AllocateFutureApi(&owner, 1);
  EXPECT_EQ(fresh->function_count(), 1);
  // Ids start at 1 again because this is a new API.
  EXPECT_EQ(fresh->Allocate(-1).id(), 1u);
  EXPECT_EQ(AllocateFutureApi(&other_owner, 1), other);

  // The registry outlives the test, so entries keyed by these stack addresses must not stay
  // behind.
  ReleaseFutureApi(&owner);
  ReleaseFutureApi(&other_owner);
  EXPECT_TRUE(log.Asserts().empty());
}

}  // namespace
}  // namespace nimbus
