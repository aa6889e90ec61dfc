#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_TEST_SUPPORT_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_TEST_SUPPORT_H_

// Shared pieces of the payload tests: a controller on a private app-data
// folder with a date and a calendar clock the test sets, direct access to the
// heartbeat file, and the payload decoder.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload.h"
#include "nimbus/app/heartbeat/heartbeat_test_support.h"
#include "nimbus/app/runtime/base64.h"
#include "nimbus/app/runtime/test_log_capture.h"
#include "nimbus/app/runtime/zlib_codec.h"

namespace nimbus {
namespace heartbeat {
namespace payload_test {

constexpr char kKey[] = "com.kinly.app.payload";
// Long enough never to run out on a busy machine; reaching it means failure.
constexpr int kPatienceMs = 60000;

// URL-safe Base64, then one gzip member; false when either step fails.
inline bool DecodePayload(const std::string& payload, std::string* json) {
  std::string compressed;
  if (!Base64Decode(payload, &compressed)) return false;
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  uint8_t* out = nullptr;
  uint32_t size = 1 << 20;
  if (zlib.GzipUncompress(&out, &size,
                          reinterpret_cast<const uint8_t*>(compressed.data()),
                          static_cast<uint32_t>(compressed.size())) != Z_OK) {
    return false;
  }
  json->assign(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return true;
}

class PayloadControllerTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStartTime = 1800000000;

  // The caller of a payload operation waits for its job as long as it
  // takes (up to kPatienceMs), so results never depend on the machine's
  // speed; tests of a caller that leaves lower the limits.
  std::unique_ptr<HeartbeatController> MakeController() {
    auto controller =
        std::make_unique<HeartbeatController>(kKey, GetSystemLogger(), dates_);
    HeartbeatController::PayloadState& state = controller->payload_state();
    state.clock = [this] { return now_.load(); };
    state.start_wait_ms = kPatienceMs;
    state.commit_wait_ms = kPatienceMs;
    return controller;
  }
  void Advance(int64_t seconds) { now_ += seconds; }

  // The file, read and written while no job of a controller runs.
  StoredHeartbeats Stored() { return heartbeat_test::ReadStored(kKey); }
  void Store(const StoredHeartbeats& value) { heartbeat_test::WriteStored(kKey, value); }

  app_test::ScopedAppDataFolder folder_;
  TestLogCapture log_;
  heartbeat_test::FakeDateProvider dates_;
  std::atomic<int64_t> now_{kStartTime};
};

}  // namespace payload_test
}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_TEST_SUPPORT_H_
