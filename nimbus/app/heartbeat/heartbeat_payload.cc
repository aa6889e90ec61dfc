#include "nimbus/app/heartbeat/heartbeat_payload.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"
#include "nimbus/app/runtime/base64.h"
#include "nimbus/app/runtime/variant.h"
#include "nimbus/app/runtime/variant_json.h"
#include "nimbus/app/runtime/zlib_codec.h"

namespace nimbus {
namespace heartbeat {

std::string EncodeHeartbeatPayload(const StoredHeartbeats& stored) {
  // Keys and the version are borrowed literals; agents and dates are owned
  // copies.
  std::vector<Variant> entries;
  entries.reserve(stored.heartbeats.size());
  for (const auto& agent_dates : stored.heartbeats) {
    std::vector<Variant> dates;
    dates.reserve(agent_dates.second.size());
    for (const std::string& date : agent_dates.second) dates.emplace_back(date);
    std::map<Variant, Variant> entry;
    entry.emplace(Variant("agent"), Variant(agent_dates.first));
    entry.emplace(Variant("dates"), Variant(std::move(dates)));
    entries.emplace_back(std::move(entry));
  }
  std::map<Variant, Variant> root;
  root.emplace(Variant("heartbeats"), Variant(std::move(entries)));
  root.emplace(Variant("version"), Variant("2"));

  const std::string json = JsonFromVariant(Variant(std::move(root)), false);
  // Far beyond anything that could compress below the length limit, and
  // keeps the buffer size below in 32-bit range.
  if (json.empty() || json.size() > std::numeric_limits<uint32_t>::max() / 2) {
    return std::string();
  }

  const uint32_t json_length = static_cast<uint32_t>(json.size());
  uint32_t compressed_length = json_length + json_length / 1000 + 40;
  std::string compressed(compressed_length, '\0');
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  if (zlib.Compress(reinterpret_cast<uint8_t*>(&compressed[0]), &compressed_length,
                    reinterpret_cast<const uint8_t*>(json.data()),
                    json_length) != Z_OK) {
    return std::string();
  }
  compressed.resize(compressed_length);

  std::string encoded;
  if (!Base64EncodeUrlSafe(compressed, &encoded)) return std::string();
  if (encoded.size() > kMaxPayloadLength) return std::string();
  return encoded;
}

namespace {

int64_t CurrentTime(const HeartbeatController::PayloadState& state) {
  if (state.clock) return state.clock();
  return static_cast<int64_t>(std::time(nullptr));
}

// True, recording `now` in `*last_time`, when at least the minimum interval
// has passed since `*last_time`. A clock set back fails until it has passed
// the recorded time again.
bool PassRateCheck(int64_t now, int64_t* last_time) {
  const double elapsed = static_cast<double>(now) - static_cast<double>(*last_time);
  if (elapsed < kPayloadMinIntervalSeconds) return false;
  *last_time = now;
  return true;
}

// Hands out everything stored and resets the file, keeping its
// last_logged_date. The payload is built before anything is changed: a
// payload that cannot be built, or that the caller no longer waits for,
// leaves the file as it was.
std::string StoredHeartbeatsJob(HeartbeatController& controller,
                                PayloadHandshake& handshake) {
  HeartbeatController::PayloadState& state = controller.payload_state();
  const std::string today = controller.date_provider().GetDate();
  if (today == state.last_flushed_date) return std::string();

  StoredHeartbeats stored;
  if (!controller.storage().ReadHeartbeats(&stored)) return std::string();
  if (stored.heartbeats.empty()) return std::string();

  std::string payload = EncodeHeartbeatPayload(stored);
  if (payload.empty()) return std::string();
  if (!handshake.BeginCommit()) return std::string();

  StoredHeartbeats reset;
  reset.last_logged_date = stored.last_logged_date;
  if (!controller.storage().WriteHeartbeats(reset)) return std::string();
  state.last_flushed_date = today;
  return payload;
}

// Hands out the first user agent (in stored order) with a heartbeat dated
// today and removes that one date from the file.
std::string TodaysHeartbeatJob(HeartbeatController& controller,
                               PayloadHandshake& handshake) {
  HeartbeatController::PayloadState& state = controller.payload_state();
  const std::string today = controller.date_provider().GetDate();
  if (today == state.last_flushed_date ||
      today == state.last_today_flushed_date) {
    return std::string();
  }

  StoredHeartbeats stored;
  if (!controller.storage().ReadHeartbeats(&stored)) return std::string();
  if (stored.heartbeats.empty()) return std::string();

  const std::string* agent = nullptr;
  for (auto& agent_dates : stored.heartbeats) {
    std::vector<std::string>& dates = agent_dates.second;
    auto found = std::find(dates.begin(), dates.end(), today);
    if (found == dates.end()) continue;
    dates.erase(found);
    agent = &agent_dates.first;
    break;
  }
  if (agent == nullptr || agent->empty()) return std::string();
  if (!handshake.BeginCommit()) return std::string();

  if (!controller.storage().WriteHeartbeats(stored)) return std::string();
  state.last_today_flushed_date = today;
  return *agent;
}

using PayloadJob = std::string (*)(HeartbeatController&, PayloadHandshake&);

// Schedules `job` and waits a bounded time for its result. The handshake is
// shared, so the job may outlive the wait.
std::string RunPayloadJob(HeartbeatController& controller, PayloadJob job) {
  auto handshake = std::make_shared<PayloadHandshake>();
  controller.ScheduleJob([&controller, handshake, job] {
    handshake->Finish(job(controller, *handshake));
  });
  return handshake->AwaitResult(kPayloadWaitMilliseconds);
}

}  // namespace

std::string HeartbeatController::GetAndResetStoredHeartbeats() {
  if (!PassRateCheck(CurrentTime(payload_state_),
                     &payload_state_.last_payload_time)) {
    return std::string();
  }
  return RunPayloadJob(*this, &StoredHeartbeatsJob);
}

std::string HeartbeatController::GetAndResetTodaysHeartbeat() {
  if (!PassRateCheck(CurrentTime(payload_state_),
                     &payload_state_.last_today_time)) {
    return std::string();
  }
  return RunPayloadJob(*this, &TodaysHeartbeatJob);
}

}  // namespace heartbeat
}  // namespace nimbus
