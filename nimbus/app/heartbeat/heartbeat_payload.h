#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_

// The heartbeat payload: the stored record of a heartbeat file as a short
// URL-safe text. This library (target nimbus_heartbeat_payload) also holds
// the controller's two payload operations,
// HeartbeatController::GetAndResetStoredHeartbeats and
// HeartbeatController::GetAndResetTodaysHeartbeat (declared with the
// controller); link it to use them.
//
// Payload format: the compact JSON text
//   {"heartbeats":[{"agent":A,"dates":[D1,D2,...]},...],"version":"2"}
// with one entry per user agent in the stored (byte-wise) order and its dates
// in stored order, compressed as one gzip member, then encoded with the
// URL-safe Base64 alphabet without padding.

#include <cstdint>
#include <string>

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

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_
