#include "nimbus/app/heartbeat/heartbeat_payload.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"
#include "nimbus/encoding/base64.h"
#include "nimbus/encoding/zlib_codec.h"
#include "nimbus/variant/variant.h"
#include "nimbus/variant/variant_json.h"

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

using AgentEntry = std::map<std::string, std::vector<std::string>>::value_type;

// The largest n in [0, limit] for which `fits(n)` holds, given that fits(0)
// holds; assumes that adding more makes a payload longer, which compression
// makes only nearly true: the answer always fits, but a larger one might too.
template <typename Fits>
size_t LargestFitting(size_t limit, const Fits& fits) {
  size_t low = 0;  // fits
  size_t high = limit + 1;  // treated as not fitting
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

// Indices of `dates`, newest day first; equal days: the later entry first.
std::vector<size_t> NewestFirst(const std::vector<std::string>& dates) {
  std::vector<size_t> order(dates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&dates](size_t a, size_t b) {
    return dates[a] != dates[b] ? dates[a] > dates[b] : a > b;
  });
  return order;
}

// The `count` newest of `dates`, in their stored order, in `*taken`; the
// others, in stored order, in `*left`.
void SplitNewest(const std::vector<std::string>& dates, size_t count,
                 std::vector<std::string>* taken, std::vector<std::string>* left) {
  const std::vector<size_t> order = NewestFirst(dates);
  std::vector<bool> is_taken(dates.size(), false);
  for (size_t i = 0; i < count && i < order.size(); ++i) is_taken[order[i]] = true;
  taken->clear();
  left->clear();
  for (size_t i = 0; i < dates.size(); ++i) {
    (is_taken[i] ? taken : left)->push_back(dates[i]);
  }
}

}  // namespace

std::string TakeHeartbeatPayload(const StoredHeartbeats& stored,
                                 StoredHeartbeats* kept) {
  *kept = stored;
  std::string whole = EncodeHeartbeatPayload(stored);
  if (!whole.empty()) {
    kept->heartbeats.clear();
    return whole;
  }

  // Agents with days, ranked by their newest day.
  std::vector<const AgentEntry*> ranked;
  for (const AgentEntry& entry : stored.heartbeats) {
    if (!entry.second.empty()) ranked.push_back(&entry);
  }
  std::vector<std::string> newest(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) {
    newest[i] = *std::max_element(ranked[i]->second.begin(), ranked[i]->second.end());
  }
  std::vector<size_t> order(ranked.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&newest](size_t a, size_t b) { return newest[a] > newest[b]; });
  // An agent that does not fit even with only its newest day, alone, can
  // never go out: it stays, and the others get their turn.
  std::vector<const AgentEntry*> candidates;
  std::vector<std::string> taken;
  std::vector<std::string> left;
  for (size_t index : order) {
    StoredHeartbeats alone;
    SplitNewest(ranked[index]->second, 1, &alone.heartbeats[ranked[index]->first], &left);
    if (!EncodeHeartbeatPayload(alone).empty()) candidates.push_back(ranked[index]);
  }
  if (candidates.empty()) return std::string();

  // As many candidates whole as fit, newest first.
  auto leading = [&candidates](size_t count) {
    StoredHeartbeats value;
    for (size_t i = 0; i < count; ++i) value.heartbeats.insert(*candidates[i]);
    return value;
  };
  const size_t whole_count = LargestFitting(candidates.size(), [&](size_t count) {
    return count == 0 || !EncodeHeartbeatPayload(leading(count)).empty();
  });
  StoredHeartbeats selection = leading(whole_count);

  // Then as many days of the next candidate as fit, newest first.
  size_t day_count = 0;
  if (whole_count < candidates.size()) {
    const AgentEntry& next = *candidates[whole_count];
    auto with_days = [&](size_t count) {
      StoredHeartbeats value = selection;
      SplitNewest(next.second, count, &value.heartbeats[next.first], &left);
      return value;
    };
    day_count = LargestFitting(next.second.size(), [&](size_t count) {
      return count == 0 || !EncodeHeartbeatPayload(with_days(count)).empty();
    });
    if (day_count > 0) selection = with_days(day_count);
  }

  // Not empty: the first candidate fits at least with one day.
  std::string payload = EncodeHeartbeatPayload(selection);
  if (payload.empty()) return std::string();
  for (size_t i = 0; i < whole_count; ++i) kept->heartbeats.erase(candidates[i]->first);
  if (day_count > 0) {
    const AgentEntry& next = *candidates[whole_count];
    SplitNewest(next.second, day_count, &taken, &left);
    if (left.empty()) {
      kept->heartbeats.erase(next.first);
    } else {
      kept->heartbeats[next.first] = left;
    }
  }
  return payload;
}

// Written and read only by jobs, one at a time on the controller's thread.
struct PayloadDays {
  // The day on which everything stored was handed out.
  std::string last_flushed_date;
  // The day on which today's heartbeat was handed out.
  std::string last_today_flushed_date;
};

namespace {

int64_t CurrentTime(const PayloadOptions& options) {
  if (options.clock) return options.clock();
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

// What a payload job hands to its caller. When the job changed the file
// (`committed`), `before` is the record it replaced and `on_taken` what the
// job records once the caller has taken the result.
struct JobOutcome {
  std::string result;
  bool committed = false;
  StoredHeartbeats before;
  std::function<void()> on_taken;
};

// Hands out the stored heartbeats (all of them, or the newest that fit) and
// removes exactly those from the file, keeping its last_logged_date. The
// payload is built before anything is changed: a payload that cannot be
// built, or that the caller no longer waits for, leaves the file as it was.
JobOutcome StoredHeartbeatsJob(HeartbeatStorage& storage, const std::string& today,
                               PayloadDays& days, PayloadHandshake& handshake) {
  if (today == days.last_flushed_date) return JobOutcome();

  JobOutcome outcome;
  if (!storage.ReadHeartbeats(&outcome.before)) return JobOutcome();
  if (outcome.before.heartbeats.empty()) return JobOutcome();

  StoredHeartbeats kept;
  std::string payload = TakeHeartbeatPayload(outcome.before, &kept);
  if (payload.empty()) return JobOutcome();
  if (!handshake.BeginCommit()) return JobOutcome();

  if (!storage.WriteHeartbeats(kept)) return JobOutcome();
  outcome.committed = true;
  outcome.result = std::move(payload);
  // Once everything has gone out, nothing more goes out today; after a
  // partial payload the next call hands out the rest.
  if (kept.heartbeats.empty()) {
    outcome.on_taken = [&days, today] { days.last_flushed_date = today; };
  }
  return outcome;
}

// Hands out the first user agent (in stored order) with a heartbeat dated
// today and removes that one date from the file.
JobOutcome TodaysHeartbeatJob(HeartbeatStorage& storage, const std::string& today,
                              PayloadDays& days, PayloadHandshake& handshake) {
  if (today == days.last_flushed_date || today == days.last_today_flushed_date) {
    return JobOutcome();
  }

  JobOutcome outcome;
  if (!storage.ReadHeartbeats(&outcome.before)) return JobOutcome();
  if (outcome.before.heartbeats.empty()) return JobOutcome();

  StoredHeartbeats changed = outcome.before;
  const std::string* agent = nullptr;
  for (auto& agent_dates : changed.heartbeats) {
    std::vector<std::string>& dates = agent_dates.second;
    auto found = std::find(dates.begin(), dates.end(), today);
    if (found == dates.end()) continue;
    dates.erase(found);
    agent = &agent_dates.first;
    break;
  }
  if (agent == nullptr || agent->empty()) return JobOutcome();
  if (!handshake.BeginCommit()) return JobOutcome();

  if (!storage.WriteHeartbeats(changed)) return JobOutcome();
  outcome.committed = true;
  outcome.result = *agent;
  outcome.on_taken = [&days, today] { days.last_today_flushed_date = today; };
  return outcome;
}

using PayloadJob = JobOutcome (*)(HeartbeatStorage&, const std::string&, PayloadDays&,
                                  PayloadHandshake&);

// Runs `job` on the controller's thread and waits a bounded time for its
// result. The handshake and the days are shared, so the job may outlive the
// wait and the caller's object. A job whose caller left while it changed the
// file puts the record it replaced back, so that what the payload carried
// stays stored for the next call.
std::string RunPayloadJob(HeartbeatController& controller, const PayloadOptions& options,
                          std::shared_ptr<PayloadDays> days, PayloadJob job) {
  auto handshake = std::make_shared<PayloadHandshake>();
  const bool scheduled = controller.RunJob(
      [handshake, days, job](HeartbeatStorage& storage, const DateProvider& dates) {
        JobOutcome outcome = job(storage, dates.GetDate(), *days, *handshake);
        const bool taken = handshake->Finish(outcome.result);
        if (!outcome.committed) return;
        if (taken) {
          if (outcome.on_taken) outcome.on_taken();
          return;
        }
        // A failure is logged by the storage.
        storage.WriteHeartbeats(outcome.before);
      });
  if (!scheduled) return std::string();  // shut down: no job will answer
  return handshake->AwaitResult(options.start_wait_ms, options.commit_wait_ms);
}

}  // namespace

HeartbeatPayloads::HeartbeatPayloads(HeartbeatController& controller,
                                     PayloadOptions options)
    : controller_(controller),
      options_(std::move(options)),
      days_(std::make_shared<PayloadDays>()) {}

HeartbeatPayloads::~HeartbeatPayloads() = default;

std::string HeartbeatPayloads::GetAndResetStoredHeartbeats() {
  if (!PassRateCheck(CurrentTime(options_), &last_payload_time_)) return std::string();
  return RunPayloadJob(controller_, options_, days_, &StoredHeartbeatsJob);
}

std::string HeartbeatPayloads::GetAndResetTodaysHeartbeat() {
  if (!PassRateCheck(CurrentTime(options_), &last_today_time_)) return std::string();
  return RunPayloadJob(controller_, options_, days_, &TodaysHeartbeatJob);
}

}  // namespace heartbeat
}  // namespace nimbus
