#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_

// The heartbeat payload: the stored record of a heartbeat file as a short
// URL-safe text, and the two payload operations over a heartbeat controller
// (HeartbeatPayloads). Target nimbus_heartbeat_payload.
//
// Payload format: the compact JSON text
//   {"heartbeats":[{"agent":A,"dates":[D1,D2,...]},...],"version":"2"}
// with one entry per user agent in the stored (byte-wise) order and its dates
// in stored order, compressed as one gzip member, then encoded with the
// URL-safe Base64 alphabet without padding.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"

namespace nimbus {
namespace heartbeat {

// Payloads longer than this are not handed out.
constexpr size_t kMaxPayloadLength = 1024;
// A payload operation hands out data at most once per this many seconds of
// calendar time (per operation and controller).
constexpr double kPayloadMinIntervalSeconds = 30.0;
// How long a payload operation waits for its job to begin changing the
// file; a job that has not begun by then changes nothing.
constexpr int kPayloadWaitMilliseconds = 300;
// How long a payload operation then waits for that change to finish (a
// stalled disk). A job that finishes later puts the record back, so that
// nothing is lost and the next call hands it out.
constexpr int kPayloadCommitWaitMilliseconds = 5000;

// The payload of `stored`, or empty text when the JSON conversion or the
// compression fails or the payload would be longer than kMaxPayloadLength.
// `last_logged_date` is not part of it. Any thread.
std::string EncodeHeartbeatPayload(const StoredHeartbeats& stored);

// The payload to hand out for `stored`, and in `*kept` what stays stored
// after it: `stored`'s last_logged_date and every heartbeat the payload does
// not carry, in stored order. Any thread.
//
// When the whole record fits, the payload is EncodeHeartbeatPayload(stored)
// and nothing is kept. Otherwise the payload carries the newest heartbeats
// that fit: the user agents ranked by their newest day (newest first; equal
// days in stored order), as many of them whole as fit, then as many days of
// the next agent as fit, newest first. An agent that does not fit even with
// one day, alone, is passed over and kept. Empty text when nothing fits (or
// the encoding fails); `*kept` is then `stored`.
std::string TakeHeartbeatPayload(const StoredHeartbeats& stored,
                                 StoredHeartbeats* kept);

// The days on which a HeartbeatPayloads handed data out (defined with it).
struct PayloadDays;

// What a HeartbeatPayloads runs on; the defaults are the system's.
struct PayloadOptions {
  // Calendar seconds for the rate checks; empty: the system's calendar time.
  std::function<int64_t()> clock;
  // The caller's waits (milliseconds): for the job to begin changing the
  // file, then for that change to finish.
  int start_wait_ms = kPayloadWaitMilliseconds;
  int commit_wait_ms = kPayloadCommitWaitMilliseconds;
};

// The payload operations of one heartbeat controller. Their jobs run on the
// controller's scheduler thread like its log job, while the caller waits a
// bounded time for the result. Use one object per controller: it keeps the
// days on which it handed data out, so that each operation hands out data at
// most once per UTC day (a new object, as after a restart, may hand out again
// whatever the file holds).
//
// Threads: each operation may be called from any thread, but calls of the
// same operation must not overlap (the rate check is not locked).
class HeartbeatPayloads {
 public:
  // `controller` is borrowed and must outlive this object.
  explicit HeartbeatPayloads(HeartbeatController& controller,
                             PayloadOptions options = PayloadOptions());
  ~HeartbeatPayloads();

  HeartbeatPayloads(const HeartbeatPayloads&) = delete;
  HeartbeatPayloads& operator=(const HeartbeatPayloads&) = delete;

  // The stored heartbeats as a payload: all of them, or the newest that fit
  // (see TakeHeartbeatPayload); exactly those are removed from the file, so
  // the rest goes out with a later call. Empty text when fewer than
  // kPayloadMinIntervalSeconds passed since the last call that got past this
  // check, when everything stored went out earlier today, when nothing is
  // stored or fits, on a file error, or when the wait ran out (the file then
  // keeps everything).
  std::string GetAndResetStoredHeartbeats();

  // The first user agent (in stored order) with a heartbeat dated today,
  // removing that one date from the file; empty text when there is none,
  // when today's heartbeat or everything stored went out earlier today, and
  // in the other cases above.
  std::string GetAndResetTodaysHeartbeat();

 private:
  HeartbeatController& controller_;
  const PayloadOptions options_;
  // Calendar seconds of the last call of each operation that passed the
  // rate check; touched only by callers.
  int64_t last_payload_time_ = 0;
  int64_t last_today_time_ = 0;
  // Written and read only by jobs; shared so that a job may outlive this
  // object.
  std::shared_ptr<PayloadDays> days_;
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_
