#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload.h"
#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"
#include "nimbus/app/heartbeat/heartbeat_payload_test_support.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {
namespace {

using test_support::DecodePayload;
using test_support::MayDay;
using test_support::PayloadControllerTest;

// Caller and job race: whatever the order, the caller receives the result
// exactly when the job was allowed to commit and learnt from Finish that the
// caller took it.
TEST(PayloadHandshakeConcurrencyTest, CommitAndResultAgree) {
  for (int round = 0; round < 600; ++round) {
    auto handshake = std::make_shared<PayloadHandshake>();
    bool committed = false;
    bool taken = false;
    std::thread job([handshake, &committed, &taken, round] {
      committed = handshake->BeginCommit();
      // Varies how long the commit takes, so that the caller's limits run
      // out before, during and after it across the rounds.
      for (int i = 0; i < round % 64; ++i) std::this_thread::yield();
      taken = handshake->Finish(committed ? "payload" : "");
    });
    const std::string result = handshake->AwaitResult(round % 2, (round / 2) % 3 == 0 ? 0 : 1);
    job.join();
    SCOPED_TRACE(round);
    EXPECT_EQ(result, committed && taken ? "payload" : "");
    if (!committed) {
      EXPECT_FALSE(taken);
    }
  }
}

class HeartbeatPayloadConcurrencyTest : public PayloadControllerTest {};

// The scheduler thread is released while the caller waits, racing its
// limits: either the caller receives the payload and the file is reset, or it
// receives nothing and the file is unchanged (a job whose caller left during
// the commit puts the record back).
TEST_F(HeartbeatPayloadConcurrencyTest, NoRaceLosesStoredHeartbeats) {
  const struct {
    const char* name;
    std::string (test_support::PayloadTestController::*operation)();
    bool stored;  // hands out the stored record, else today's agent
  } kOperations[] = {
      {"stored", &test_support::PayloadTestController::GetAndResetStoredHeartbeats, true},
      {"today", &test_support::PayloadTestController::GetAndResetTodaysHeartbeat, false},
  };
  for (const auto& op : kOperations) {
    auto controller = MakeController();
    for (int day = 1; day <= 28; ++day) {
      SCOPED_TRACE(std::string(op.name) + " " + MayDay(day));
      dates_.Set(MayDay(day));
      Advance(30);
      StoredHeartbeats stored;
      stored.last_logged_date = MayDay(day);
      stored.heartbeats["kinly-test/1"] = {MayDay(day)};
      Store(stored);

      // The caller gives up as soon as its limit runs out, while the job may
      // be anywhere: not started, between reading and committing, or
      // committing.
      controller->SetWaits(day % 2, (day / 2) % 2);
      auto gate = std::make_shared<Semaphore>(0);
      controller->HoldJobsUntil(gate);
      std::string payload;
      std::thread caller([&] { payload = ((*controller).*op.operation)(); });
      gate->Post();
      caller.join();
      ASSERT_TRUE(controller->WaitForPendingJobs());

      if (payload.empty()) {
        EXPECT_EQ(Stored(), stored);
        continue;
      }
      if (op.stored) {
        std::string json;
        EXPECT_TRUE(DecodePayload(payload, &json));
        EXPECT_EQ(json, "{\"heartbeats\":[{\"agent\":\"kinly-test/1\",\"dates\":[\"" +
                            MayDay(day) + "\"]}],\"version\":\"2\"}");
      } else {
        EXPECT_EQ(payload, "kinly-test/1");
      }
      EXPECT_TRUE(Stored().heartbeats.empty());
    }
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
