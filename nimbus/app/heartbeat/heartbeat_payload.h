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
// How long a payload operation waits for its job.
constexpr int kPayloadWaitMilliseconds = 300;

// The payload of `stored`, or empty text when the JSON conversion or the
// compression fails or the payload would be longer than kMaxPayloadLength.
// `last_logged_date` is not part of it. Any thread.
std::string EncodeHeartbeatPayload(const StoredHeartbeats& stored);

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_H_
