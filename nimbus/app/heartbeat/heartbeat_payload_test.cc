#include "nimbus/app/heartbeat/heartbeat_payload.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload_test_support.h"
#include "nimbus/app/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {
namespace {

using ::testing::IsEmpty;
using heartbeat_test::MayDay;
using payload_test::DecodePayload;
using payload_test::PayloadControllerTest;

constexpr char kAgent[] = "kinly-test/1";

StoredHeartbeats OneAgent(const std::string& agent,
                          std::vector<std::string> dates) {
  StoredHeartbeats value;
  value.last_logged_date = dates.empty() ? std::string() : dates.back();
  value.heartbeats[agent] = std::move(dates);
  return value;
}

// Agents of random letters, which deflate cannot shrink much.
StoredHeartbeats ManyRandomAgents(int count) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint32_t state = 12345;
  StoredHeartbeats value;
  value.last_logged_date = MayDay(10);
  for (int i = 0; i < count; ++i) {
    std::string agent;
    for (int c = 0; c < 32; ++c) {
      state = state * 1103515245u + 12345u;
      agent += kLetters[(state >> 16) % 62];
    }
    value.heartbeats[agent] = {MayDay(10)};
  }
  return value;
}

TEST(HeartbeatPayloadTest, DecodesToTheJsonRecord) {
  const struct {
    const char* name;
    StoredHeartbeats stored;
    std::string json;
  } kCases[] = {
      {"one agent, one date", OneAgent(kAgent, {MayDay(10)}),
       R"({"heartbeats":[{"agent":"kinly-test/1","dates":["2026-05-10"]}],)"
       R"("version":"2"})"},
      {"nothing stored", StoredHeartbeats(), R"({"heartbeats":[],"version":"2"})"},
      {"agents in byte order, dates in stored order, texts escaped",
       [] {
         StoredHeartbeats value;
         value.heartbeats["zeta/2 (a long user-agent text)"] = {MayDay(3), MayDay(1)};
         value.heartbeats["alpha \"quoted\"\\"] = {MayDay(2)};
         value.heartbeats["Zulu"] = {MayDay(4)};
         return value;
       }(),
       R"({"heartbeats":[{"agent":"Zulu","dates":["2026-05-04"]},)"
       R"({"agent":"alpha \"quoted\"\\","dates":["2026-05-02"]},)"
       R"j({"agent":"zeta/2 (a long user-agent text)",)j"
       R"("dates":["2026-05-03","2026-05-01"]}],"version":"2"})"},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    const std::string payload = EncodeHeartbeatPayload(test_case.stored);
    // URL-safe alphabet only, no padding.
    EXPECT_EQ(payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "abcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << payload;
    std::string json;
    ASSERT_TRUE(DecodePayload(payload, &json));
    EXPECT_EQ(json, test_case.json);
  }
}

TEST(HeartbeatPayloadTest, OverLongPayloadIsEmpty) {
  EXPECT_FALSE(EncodeHeartbeatPayload(ManyRandomAgents(10)).empty());
  EXPECT_EQ(EncodeHeartbeatPayload(ManyRandomAgents(60)), "");
}

class HeartbeatPayloadControllerTest : public PayloadControllerTest {};

TEST_F(HeartbeatPayloadControllerTest, StoredPayloadDecodesAndResetsTheFile) {
  Store(OneAgent(kAgent, {MayDay(9), MayDay(10)}));
  auto controller = MakeController();
  std::string json;
  ASSERT_TRUE(DecodePayload(controller->GetAndResetStoredHeartbeats(), &json));
  EXPECT_EQ(json,
            R"({"heartbeats":[{"agent":"kinly-test/1",)"
            R"("dates":["2026-05-09","2026-05-10"]}],"version":"2"})");
  StoredHeartbeats reset;
  reset.last_logged_date = MayDay(10);
  EXPECT_EQ(Stored(), reset);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// Calls that fail the 30-second check return at once without a job: had a
// job run, it would have handed out and reset the stored data.
TEST_F(HeartbeatPayloadControllerTest, RateCheckAllowsOneCallPerThirtySeconds) {
  Store(OneAgent(kAgent, {MayDay(10)}));
  auto controller = MakeController();
  ASSERT_NE(controller->GetAndResetStoredHeartbeats(), "");
  dates_.Set(MayDay(11));
  const StoredHeartbeats next_day = OneAgent(kAgent, {MayDay(11)});
  Store(next_day);

  const struct {
    const char* name;
    int64_t advance;
    bool hands_out;
  } kSteps[] = {
      {"clock set back", -100, false},
      {"29 seconds after the last pass", 129, false},
      {"30 seconds after the last pass", 1, true},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    Advance(step.advance);
    const std::string payload = controller->GetAndResetStoredHeartbeats();
    ASSERT_TRUE(controller->WaitForPendingJobs());
    if (step.hands_out) {
      std::string json;
      EXPECT_TRUE(DecodePayload(payload, &json));
      EXPECT_TRUE(Stored().heartbeats.empty());
    } else {
      EXPECT_EQ(payload, "");
      EXPECT_EQ(Stored(), next_day);
    }
  }
}

TEST_F(HeartbeatPayloadControllerTest, StoredHeartbeatsAreHandedOutOncePerDay) {
  Store(OneAgent(kAgent, {MayDay(10)}));
  auto controller = MakeController();
  ASSERT_NE(controller->GetAndResetStoredHeartbeats(), "");

  const StoredHeartbeats again = OneAgent("other-agent/2", {MayDay(10)});
  Store(again);
  Advance(60);
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), again);

  dates_.Set(MayDay(11));
  Advance(60);
  std::string json;
  ASSERT_TRUE(DecodePayload(controller->GetAndResetStoredHeartbeats(), &json));
  EXPECT_EQ(json,
            R"({"heartbeats":[{"agent":"other-agent/2","dates":["2026-05-10"]}],)"
            R"("version":"2"})");

  // A new controller (a restart) forgets the day and hands out again.
  Store(again);
  controller = MakeController();
  EXPECT_NE(controller->GetAndResetStoredHeartbeats(), "");
}

TEST_F(HeartbeatPayloadControllerTest, TodaysHeartbeatRemovesTheFirstAgentsDate) {
  StoredHeartbeats stored;
  stored.last_logged_date = MayDay(10);
  stored.heartbeats["agent-b/1"] = {MayDay(9), MayDay(10)};
  stored.heartbeats["agent-a/1"] = {MayDay(10)};
  Store(stored);
  auto controller = MakeController();
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), "agent-a/1");
  StoredHeartbeats expected = stored;
  expected.heartbeats.erase("agent-a/1");  // no dates left
  EXPECT_EQ(Stored(), expected);

  // Once per day, even with another agent dated today.
  Advance(30);
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), "");
  EXPECT_EQ(Stored(), expected);

  // The two operations have separate rate checks: this one passes at once.
  std::string json;
  ASSERT_TRUE(DecodePayload(controller->GetAndResetStoredHeartbeats(), &json));
  EXPECT_EQ(json,
            R"({"heartbeats":[{"agent":"agent-b/1",)"
            R"("dates":["2026-05-09","2026-05-10"]}],"version":"2"})");
}

TEST_F(HeartbeatPayloadControllerTest, NoTodaysHeartbeatAfterTheStoredPayload) {
  Store(OneAgent(kAgent, {MayDay(10)}));
  auto controller = MakeController();
  ASSERT_NE(controller->GetAndResetStoredHeartbeats(), "");
  const StoredHeartbeats again = OneAgent(kAgent, {MayDay(10)});
  Store(again);
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), "");
  EXPECT_EQ(Stored(), again);

  dates_.Set(MayDay(11));
  Store(OneAgent(kAgent, {MayDay(10), MayDay(11)}));
  Advance(30);
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), kAgent);
  EXPECT_EQ(Stored().heartbeats[kAgent], std::vector<std::string>{MayDay(10)});
}

TEST_F(HeartbeatPayloadControllerTest, TodaysHeartbeatWithNothingToHandOut) {
  const struct {
    const char* name;
    StoredHeartbeats stored;
  } kCases[] = {
      {"empty file", StoredHeartbeats()},
      {"no date is today", OneAgent(kAgent, {MayDay(8), MayDay(9)})},
      {"the first agent dated today is empty",
       [] {
         StoredHeartbeats value = OneAgent("", {MayDay(10)});
         value.heartbeats[kAgent] = {MayDay(10)};
         return value;
       }()},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    Store(test_case.stored);
    auto controller = MakeController();
    EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), "");
    EXPECT_EQ(Stored(), test_case.stored);
  }
}

// No path loses stored heartbeats: a payload too long to hand out, a failed
// reset, and a caller that stopped waiting all leave the file as it was, and
// a later call hands the data out.
TEST_F(HeartbeatPayloadControllerTest, OverLongPayloadKeepsTheFile) {
  const StoredHeartbeats many = ManyRandomAgents(60);
  Store(many);
  auto controller = MakeController();
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), many);
}

TEST_F(HeartbeatPayloadControllerTest, FailedResetHandsOutNothingAndRetries) {
  const StoredHeartbeats stored = OneAgent(kAgent, {MayDay(10)});
  Store(stored);
  auto controller = MakeController();
  std::filesystem::path temp(controller->storage().path());
  temp += ".tmp";
  std::filesystem::create_directory(temp);
  app_test::WriteFileBytes(temp / "occupied", "x");

  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), "");
  EXPECT_EQ(Stored(), stored);

  std::filesystem::remove_all(temp);
  Advance(30);
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), kAgent);
  Store(stored);
  EXPECT_NE(controller->GetAndResetStoredHeartbeats(), "");
}

TEST_F(HeartbeatPayloadControllerTest, CallerThatStopsWaitingLosesNothing) {
  const struct {
    const char* name;
    std::string (HeartbeatController::*operation)();
  } kOperations[] = {
      {"stored", &HeartbeatController::GetAndResetStoredHeartbeats},
      {"today", &HeartbeatController::GetAndResetTodaysHeartbeat},
  };
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    const StoredHeartbeats stored = OneAgent(kAgent, {MayDay(10)});
    Store(stored);
    auto controller = MakeController();
    // Hold the scheduler thread so the payload job cannot start before the
    // caller gives up.
    auto gate = std::make_shared<Semaphore>(0);
    controller->ScheduleJob([gate] { gate->Wait(); });
    EXPECT_EQ(((*controller).*op.operation)(), "");
    gate->Post();
    ASSERT_TRUE(controller->WaitForPendingJobs());
    EXPECT_EQ(Stored(), stored);

    Advance(30);
    EXPECT_NE(((*controller).*op.operation)(), "");
    EXPECT_FALSE(Stored() == stored);
  }
}

TEST_F(HeartbeatPayloadControllerTest, NothingAfterShutdown) {
  const StoredHeartbeats stored = OneAgent(kAgent, {MayDay(10)});
  Store(stored);
  auto controller = MakeController();
  controller->Shutdown();
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(controller->GetAndResetTodaysHeartbeat(), "");
  controller.reset();
  EXPECT_EQ(Stored(), stored);
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
