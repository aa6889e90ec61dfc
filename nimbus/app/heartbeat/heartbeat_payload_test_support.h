#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_TEST_SUPPORT_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_TEST_SUPPORT_H_

// Shared pieces of the payload tests: a controller with its payload
// operations on a private app-data folder, with a date and a calendar clock
// the test sets, direct access to the heartbeat file, and the payload
// decoder.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_payload.h"
#include "nimbus/app/heartbeat/heartbeat_test_support.h"
#include "nimbus/encoding/base64.h"
#include "nimbus/encoding/zlib_codec.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {
namespace test_support {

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

// A controller with its payload operations, as the payload tests use them;
// its heartbeat file is reached through `file_system`.
class PayloadTestController {
 public:
  PayloadTestController(const DateProvider& dates, std::function<int64_t()> clock,
                        FileSystem& file_system)
      : controller_(kKey, GetSystemLogger(), dates, file_system), clock_(std::move(clock)) {
    SetWaits(kPatienceMs, kPatienceMs);
  }

  std::string GetAndResetStoredHeartbeats() {
    return payloads_->GetAndResetStoredHeartbeats();
  }
  std::string GetAndResetTodaysHeartbeat() { return payloads_->GetAndResetTodaysHeartbeat(); }

  // Replaces the payload operations with ones whose caller waits these
  // limits (and that have handed nothing out yet).
  void SetWaits(int start_wait_ms, int commit_wait_ms) {
    PayloadOptions options;
    options.clock = clock_;
    options.start_wait_ms = start_wait_ms;
    options.commit_wait_ms = commit_wait_ms;
    payloads_ = std::make_unique<HeartbeatPayloads>(controller_, options);
  }

  // Holds the controller's thread until `gate` is posted.
  void HoldJobsUntil(std::shared_ptr<Semaphore> gate) {
    controller_.RunJob([gate](HeartbeatStorage&, const DateProvider&) { gate->Wait(); });
  }

  bool WaitForPendingJobs() { return controller_.WaitForPendingJobs(); }
  void Shutdown() { controller_.Shutdown(); }
  const HeartbeatStorage& storage() const { return controller_.storage(); }

 private:
  HeartbeatController controller_;
  const std::function<int64_t()> clock_;
  // Declared after the controller: destroyed first.
  std::unique_ptr<HeartbeatPayloads> payloads_;
};

class PayloadControllerTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStartTime = 1800000000;

  // The caller of a payload operation waits for its job as long as it
  // takes (up to kPatienceMs), so results never depend on the machine's
  // speed; tests of a caller that leaves lower the limits.
  std::unique_ptr<PayloadTestController> MakeController() {
    return std::make_unique<PayloadTestController>(dates_, [this] { return now_.load(); },
                                                   folder_);
  }
  void Advance(int64_t seconds) { now_ += seconds; }

  // The file, read and written while no job of a controller runs.
  StoredHeartbeats Stored() { return test_support::ReadStored(kKey, folder_); }
  void Store(const StoredHeartbeats& value) { test_support::WriteStored(kKey, value, folder_); }

  nimbus::test_support::ScopedAppDataFolder folder_;
  nimbus::test_support::TestLogCapture log_;
  test_support::FakeDateProvider dates_;
  std::atomic<int64_t> now_{kStartTime};
};

}  // namespace test_support
}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_TEST_SUPPORT_H_
