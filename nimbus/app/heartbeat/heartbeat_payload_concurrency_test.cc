#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload.h"
#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"
#include "nimbus/app/heartbeat/heartbeat_payload_test_support.h"
#include "nimbus/app/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {
namespace {

using heartbeat_test::MayDay;
using payload_test::DecodePayload;
using payload_test::PayloadControllerTest;

// Caller and job race: whatever the order, the caller receives the result
// exactly when the job was allowed to commit.
TEST(PayloadHandshakeConcurrencyTest, CommitAndResultAgree) {
  for (int round = 0; round < 500; ++round) {
    auto handshake = std::make_shared<PayloadHandshake>();
    bool committed = false;
    std::thread job([handshake, &committed, round] {
      committed = handshake->BeginCommit();
      // Varies how long the commit takes, so that the caller's time-out
      // falls before, during and after it across the rounds.
      for (int i = 0; i < round % 64; ++i) std::this_thread::yield();
      handshake->Finish(committed ? "payload" : "");
    });
    const std::string result = handshake->AwaitResult(round % 2);
    job.join();
    EXPECT_EQ(result, committed ? "payload" : "") << "round " << round;
  }
}

class HeartbeatPayloadConcurrencyTest : public PayloadControllerTest {};

// The scheduler thread is released while the caller waits, racing its
// time-out: either the caller receives the payload and the file is reset, or
// it receives nothing and the file is unchanged.
TEST_F(HeartbeatPayloadConcurrencyTest, NoRaceLosesStoredHeartbeats) {
  auto controller = MakeController();
  for (int day = 1; day <= 28; ++day) {
    SCOPED_TRACE(MayDay(day));
    dates_.Set(MayDay(day));
    Advance(30);
    StoredHeartbeats stored;
    stored.last_logged_date = MayDay(day);
    stored.heartbeats["kinly-test/1"] = {MayDay(day)};
    Store(stored);

    auto gate = std::make_shared<Semaphore>(0);
    controller->ScheduleJob([gate] { gate->Wait(); });
    std::string payload;
    std::thread caller(
        [&] { payload = controller->GetAndResetStoredHeartbeats(); });
    gate->Post();
    caller.join();
    ASSERT_TRUE(controller->WaitForPendingJobs());

    if (payload.empty()) {
      EXPECT_EQ(Stored(), stored);
    } else {
      std::string json;
      EXPECT_TRUE(DecodePayload(payload, &json));
      EXPECT_EQ(json, "{\"heartbeats\":[{\"agent\":\"kinly-test/1\",\"dates\":[\"" +
                          MayDay(day) + "\"]}],\"version\":\"2\"}");
      EXPECT_TRUE(Stored().heartbeats.empty());
    }
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
