#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {
namespace {

// Long enough never to run out on a busy machine; reaching it means failure.
constexpr int kPatienceMs = 60000;

TEST(PayloadHandshakeTest, ResultFinishedBeforeTheWaitIsReturned) {
  PayloadHandshake handshake;
  ASSERT_TRUE(handshake.BeginCommit());
  EXPECT_TRUE(handshake.Finish("payload"));
  EXPECT_EQ(handshake.AwaitResult(0, 0), "payload");
}

TEST(PayloadHandshakeTest, JobFinishingWithoutCommitGivesEmptyText) {
  PayloadHandshake handshake;
  EXPECT_TRUE(handshake.Finish(""));
  EXPECT_EQ(handshake.AwaitResult(0, 0), "");
}

TEST(PayloadHandshakeTest, CallerThatTimedOutBeforeTheCommitWithdraws) {
  PayloadHandshake handshake;
  EXPECT_EQ(handshake.AwaitResult(0, kPatienceMs), "");
  EXPECT_FALSE(handshake.BeginCommit());
  EXPECT_FALSE(handshake.Finish(""));  // the job still ends normally
}

// Once the job began to commit, the caller waits on for at most the commit
// limit. If the commit does not finish within it, the caller leaves and the
// job learns from Finish that nobody takes its result. The caller waits on
// its own thread: one that does not leave is let go by the job's Finish once
// the test's patience has run out, so that an unbounded wait fails the test
// instead of hanging it.
TEST(PayloadHandshakeTest, CommitThatOutlastsTheCommitLimitIsNotTaken) {
  PayloadHandshake handshake;
  ASSERT_TRUE(handshake.BeginCommit());
  Semaphore returned(0);
  std::string result = "unset";
  std::thread caller([&] {
    result = handshake.AwaitResult(kPatienceMs, 0);
    returned.Post();
  });
  const bool left_by_itself = returned.TimedWait(kPatienceMs);
  const bool taken = handshake.Finish("payload");
  caller.join();
  EXPECT_TRUE(left_by_itself);
  EXPECT_FALSE(taken);
  EXPECT_EQ(result, "");
}

// The commit's signal wakes a caller that waits with a long start limit and
// no commit limit at once; had the caller slept through the start limit, the
// test would hang for a minute.
TEST(PayloadHandshakeTest, CommitEndsTheStartWait) {
  PayloadHandshake handshake;
  std::string result = "unset";
  std::thread caller([&] { result = handshake.AwaitResult(kPatienceMs, 0); });
  ASSERT_TRUE(handshake.BeginCommit());
  caller.join();
  // The caller left before the job finished.
  EXPECT_EQ(result, "");
  EXPECT_FALSE(handshake.Finish("payload"));
}

// A job that began to commit and finishes within the commit limit hands its
// result over, whether it finishes before or after the caller's start limit
// ran out (the concurrency suite repeats this race many times).
TEST(PayloadHandshakeTest, CallerWaitsForAJobThatBeganToCommit) {
  for (int start_limit : {0, kPatienceMs}) {
    SCOPED_TRACE(start_limit);
    PayloadHandshake handshake;
    ASSERT_TRUE(handshake.BeginCommit());
    std::string result;
    std::thread caller([&] { result = handshake.AwaitResult(start_limit, kPatienceMs); });
    EXPECT_TRUE(handshake.Finish("payload"));
    caller.join();
    EXPECT_EQ(result, "payload");
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
