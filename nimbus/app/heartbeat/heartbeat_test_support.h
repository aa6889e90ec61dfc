#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_TEST_SUPPORT_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_TEST_SUPPORT_H_

// Shared pieces of the heartbeat controller tests: dates in May 2026, a date
// provider the test steps, and direct access to a key's heartbeat file.

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/runtime/mutex.h"

namespace nimbus {
namespace heartbeat {
namespace heartbeat_test {

// "2026-05-DD" for day 1..31.
inline std::string MayDay(int day) {
  char text[16];
  std::snprintf(text, sizeof(text), "2026-05-%02d", day);
  return text;
}

// A date provider whose day the test steps; it starts on May 10. Safe to read
// from the controller's worker while the test sets it.
class FakeDateProvider : public DateProvider {
 public:
  void Set(const std::string& date) {
    MutexLock lock(mutex_);
    date_ = date;
  }
  std::string GetDate() const override {
    MutexLock lock(mutex_);
    return date_;
  }

 private:
  mutable Mutex mutex_;
  std::string date_ = MayDay(10);
};

// The heartbeat file of `key`, read (or written) while no job of a controller
// of that key runs. A failed read or write fails the test.
inline StoredHeartbeats ReadStored(const std::string& key) {
  HeartbeatStorage storage(key, GetSystemLogger());
  StoredHeartbeats value;
  EXPECT_TRUE(storage.ReadHeartbeats(&value));
  return value;
}
inline void WriteStored(const std::string& key, const StoredHeartbeats& value) {
  HeartbeatStorage storage(key, GetSystemLogger());
  ASSERT_TRUE(storage.WriteHeartbeats(value));
}

}  // namespace heartbeat_test
}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_TEST_SUPPORT_H_
