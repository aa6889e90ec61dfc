#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

TEST(PayloadHandshakeTest, ResultFinishedBeforeTheWaitIsReturned) {
  PayloadHandshake handshake;
  ASSERT_TRUE(handshake.BeginCommit());
  handshake.Finish("payload");
  EXPECT_EQ(handshake.AwaitResult(0), "payload");
}

TEST(PayloadHandshakeTest, JobFinishingWithoutCommitGivesEmptyText) {
  PayloadHandshake handshake;
  handshake.Finish("");
  EXPECT_EQ(handshake.AwaitResult(0), "");
}

TEST(PayloadHandshakeTest, CallerThatTimedOutBeforeTheCommitWithdraws) {
  PayloadHandshake handshake;
  EXPECT_EQ(handshake.AwaitResult(0), "");
  EXPECT_FALSE(handshake.BeginCommit());
  handshake.Finish("");  // the job still ends normally
}

// After the job began to commit, a time-out no longer ends the wait: the
// caller receives what the job finishes with, whether the job finishes
// before or after the caller's time-out (the concurrency suite repeats this
// race many times).
TEST(PayloadHandshakeTest, CallerWaitsForAJobThatBeganToCommit) {
  PayloadHandshake handshake;
  ASSERT_TRUE(handshake.BeginCommit());
  std::string result;
  std::thread caller([&] { result = handshake.AwaitResult(0); });
  handshake.Finish("payload");
  caller.join();
  EXPECT_EQ(result, "payload");
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
