#include "nimbus/app/heartbeat/heartbeat_payload.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload_test_support.h"
#include "nimbus/encoding/base64.h"
#include "nimbus/encoding/zlib_codec.h"
#include "nimbus/runtime/semaphore.h"
#include "nimbus/variant/variant.h"
#include "nimbus/variant/variant_json.h"

namespace nimbus {
namespace heartbeat {
namespace {

using test_support::DecodePayload;
using test_support::MayDay;
using test_support::PayloadControllerTest;
using ::testing::IsEmpty;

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

// Decodes a payload into the record it carries; false when it is not a
// well-formed payload.
bool ParsePayload(const std::string& payload, StoredHeartbeats* record) {
  std::string json;
  if (!DecodePayload(payload, &json)) return false;
  const Variant root = VariantFromJson(json.c_str());
  if (!root.is_map()) return false;
  auto heartbeats = root.map().find(Variant("heartbeats"));
  if (heartbeats == root.map().end() || !heartbeats->second.is_vector()) return false;
  for (const Variant& entry : heartbeats->second.vector()) {
    if (!entry.is_map()) return false;
    auto agent = entry.map().find(Variant("agent"));
    auto dates = entry.map().find(Variant("dates"));
    if (agent == entry.map().end() || dates == entry.map().end() ||
        !agent->second.is_string() || !dates->second.is_vector()) {
      return false;
    }
    std::vector<std::string>& list = record->heartbeats[agent->second.string_value()];
    for (const Variant& date : dates->second.vector()) {
      if (!date.is_string()) return false;
      list.push_back(date.string_value());
    }
  }
  return true;
}

// `count` letters and digits from a generator seeded with `seed`; deflate
// cannot shrink them much.
std::string RandomText(uint32_t seed, size_t count) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += kLetters[(seed >> 16) % 62];
  }
  return text;
}

// The payload text of `value` built here step by step, without the length
// limit: compact JSON (agents and days need no escaping), one gzip member,
// URL-safe Base64.
std::string UnlimitedPayload(const StoredHeartbeats& value) {
  std::string json = "{\"heartbeats\":[";
  for (const auto& agent_dates : value.heartbeats) {
    if (json.back() == '}') json += ",";
    json += "{\"agent\":\"" + agent_dates.first + "\",\"dates\":[";
    for (const std::string& date : agent_dates.second) {
      if (json.back() == '"') json += ",";
      json += "\"" + date + "\"";
    }
    json += "]}";
  }
  json += "],\"version\":\"2\"}";
  uint32_t length = static_cast<uint32_t>(json.size() + json.size() / 1000 + 40);
  std::string compressed(length, '\0');
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  EXPECT_EQ(zlib.Compress(reinterpret_cast<uint8_t*>(&compressed[0]), &length,
                          reinterpret_cast<const uint8_t*>(json.data()),
                          static_cast<uint32_t>(json.size())),
            Z_OK);
  compressed.resize(length);
  std::string encoded;
  EXPECT_TRUE(Base64EncodeUrlSafe(compressed, &encoded));
  return encoded;
}

// Three agents whose newest days are May 10, 9 and 8, the last one with two
// days and a name chosen so that the payload of the whole record is exactly
// `length` characters long (the encoder answers empty text beyond the limit,
// so the length is checked against the Base64 form of the gzip member that
// EncodeHeartbeatPayload builds); false when no name gives it.
bool RecordWithPayloadLength(size_t length, StoredHeartbeats* record) {
  for (uint32_t seed = 3; seed < 40; ++seed) {
    for (size_t filler = 400; filler < 700; ++filler) {
      StoredHeartbeats value;
      value.last_logged_date = MayDay(10);
      value.heartbeats["a-" + RandomText(1, 150)] = {MayDay(1), MayDay(10)};
      value.heartbeats["b-" + RandomText(2, 150)] = {MayDay(9)};
      value.heartbeats["c-" + RandomText(seed, filler)] = {MayDay(7), MayDay(8)};
      const size_t encoded = UnlimitedPayload(value).size();
      if (encoded == length) {
        *record = value;
        return true;
      }
      if (encoded > length) break;
    }
  }
  return false;
}

// A record too long for one payload is handed out over several calls, the
// newest heartbeats first; each call removes from the file exactly what its
// payload carries. Unpadded Base64 has no texts of 1025 characters: 1026 is
// the shortest length over the limit.
TEST_F(HeartbeatPayloadControllerTest, OverLongRecordIsHandedOutNewestFirst) {
  StoredHeartbeats at_limit;
  ASSERT_TRUE(RecordWithPayloadLength(kMaxPayloadLength, &at_limit));
  StoredHeartbeats over_limit;
  ASSERT_TRUE(RecordWithPayloadLength(kMaxPayloadLength + 2, &over_limit));
  const std::string filler = std::prev(over_limit.heartbeats.end())->first;

  const struct {
    const char* name;
    StoredHeartbeats stored;
    // Carried by the first payload; what stays in the file after it.
    std::map<std::string, std::vector<std::string>> sent;
    std::map<std::string, std::vector<std::string>> kept;
  } kCases[] = {
      {"1024 characters: everything at once", at_limit, at_limit.heartbeats, {}},
      {"1026 characters: two agents whole, the newest day of the third",
       over_limit,
       [&] {
         auto sent = over_limit.heartbeats;
         sent[filler] = {MayDay(8)};
         return sent;
       }(),
       {{filler, {MayDay(7)}}}},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    Store(test_case.stored);
    auto controller = MakeController();
    const std::string payload = controller->GetAndResetStoredHeartbeats();
    EXPECT_LE(payload.size(), kMaxPayloadLength);
    StoredHeartbeats sent;
    ASSERT_TRUE(ParsePayload(payload, &sent)) << payload;
    EXPECT_EQ(sent.heartbeats, test_case.sent);
    if (test_case.kept.empty()) {
      // A record that fits goes out in the bytes it always had.
      EXPECT_EQ(payload, UnlimitedPayload(test_case.stored));
    }
    StoredHeartbeats kept;
    kept.last_logged_date = MayDay(10);
    kept.heartbeats = test_case.kept;
    EXPECT_EQ(Stored(), kept);

    // The rest goes out with the next call, on the same day.
    Advance(30);
    const std::string rest = controller->GetAndResetStoredHeartbeats();
    if (test_case.kept.empty()) {
      EXPECT_EQ(rest, "");
    } else {
      StoredHeartbeats rest_sent;
      ASSERT_TRUE(ParsePayload(rest, &rest_sent)) << rest;
      EXPECT_EQ(rest_sent.heartbeats, test_case.kept);
    }
    EXPECT_TRUE(Stored().heartbeats.empty());
    EXPECT_THAT(log_.lines(), IsEmpty());
  }
}

// 200 user agents with one to three days each: every call hands out a payload
// within the limit, agents with newer days before those with older ones, and
// after a few calls everything has gone out exactly once.
TEST_F(HeartbeatPayloadControllerTest, TwoHundredAgentsGoOutOverSeveralCalls) {
  StoredHeartbeats stored;
  stored.last_logged_date = MayDay(10);
  for (uint32_t i = 0; i < 200; ++i) {
    std::vector<std::string>& dates = stored.heartbeats[RandomText(i + 100, 40)];
    for (uint32_t d = 0; d <= i % 3; ++d) dates.push_back(MayDay(1 + (i + d * 7) % 10));
    std::sort(dates.begin(), dates.end());
  }
  Store(stored);
  auto controller = MakeController();

  auto newest = [](const std::vector<std::string>& dates) {
    return *std::max_element(dates.begin(), dates.end());
  };
  StoredHeartbeats received;
  int calls = 0;
  while (!Stored().heartbeats.empty()) {
    ASSERT_LT(++calls, 100);
    Advance(30);
    const std::string payload = controller->GetAndResetStoredHeartbeats();
    ASSERT_FALSE(payload.empty()) << "call " << calls;
    EXPECT_LE(payload.size(), kMaxPayloadLength);
    StoredHeartbeats sent;
    ASSERT_TRUE(ParsePayload(payload, &sent));
    const StoredHeartbeats left = Stored();
    EXPECT_EQ(left.last_logged_date, MayDay(10));
    for (const auto& agent_dates : sent.heartbeats) {
      std::vector<std::string>& all = received.heartbeats[agent_dates.first];
      all.insert(all.end(), agent_dates.second.begin(), agent_dates.second.end());
      // Agents left out entirely have no newer day than any agent sent.
      for (const auto& kept : left.heartbeats) {
        if (sent.heartbeats.count(kept.first) != 0) continue;
        EXPECT_LE(newest(kept.second), newest(agent_dates.second));
      }
    }
  }
  EXPECT_GT(calls, 2);
  for (auto& agent_dates : received.heartbeats) {
    std::sort(agent_dates.second.begin(), agent_dates.second.end());
  }
  EXPECT_EQ(received.heartbeats, stored.heartbeats);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// No path loses stored heartbeats: a user agent too long for any payload, a
// failed reset, and a caller that stopped waiting all leave what was not
// handed out in the file, and a later call hands it out.
TEST_F(HeartbeatPayloadControllerTest, AgentTooLongForAnyPayloadStays) {
  StoredHeartbeats stored;
  stored.last_logged_date = MayDay(10);
  const std::string too_long = RandomText(7, 1200);
  stored.heartbeats[kAgent] = {MayDay(9)};
  stored.heartbeats[too_long] = {MayDay(10)};
  Store(stored);
  auto controller = MakeController();
  StoredHeartbeats sent;
  ASSERT_TRUE(ParsePayload(controller->GetAndResetStoredHeartbeats(), &sent));
  EXPECT_EQ(sent.heartbeats, (std::map<std::string, std::vector<std::string>>{
                                 {kAgent, {MayDay(9)}}}));
  StoredHeartbeats kept = stored;
  kept.heartbeats.erase(kAgent);
  EXPECT_EQ(Stored(), kept);

  Advance(30);
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), kept);
}

TEST_F(HeartbeatPayloadControllerTest, FailedResetHandsOutNothingAndRetries) {
  const StoredHeartbeats stored = OneAgent(kAgent, {MayDay(10)});
  Store(stored);
  auto controller = MakeController();
  const std::filesystem::path temp(controller->storage().temporary_path());
  std::filesystem::create_directory(temp);
  kinly::test_support::WriteFileBytes(temp / "occupied", "x");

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
    std::string (test_support::PayloadTestController::*operation)();
  } kOperations[] = {
      {"stored", &test_support::PayloadTestController::GetAndResetStoredHeartbeats},
      {"today", &test_support::PayloadTestController::GetAndResetTodaysHeartbeat},
  };
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    const StoredHeartbeats stored = OneAgent(kAgent, {MayDay(10)});
    Store(stored);
    auto controller = MakeController();
    controller->SetWaits(0, test_support::kPatienceMs);
    // Hold the scheduler thread so the payload job cannot start before the
    // caller gives up.
    auto gate = std::make_shared<Semaphore>(0);
    controller->HoldJobsUntil(gate);
    EXPECT_EQ(((*controller).*op.operation)(), "");
    gate->Post();
    ASSERT_TRUE(controller->WaitForPendingJobs());
    EXPECT_EQ(Stored(), stored);

    Advance(30);
    controller->SetWaits(test_support::kPatienceMs, test_support::kPatienceMs);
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
