#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_TEST_SUPPORT_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_TEST_SUPPORT_H_

// Shared pieces of the heartbeat tests: dates in May 2026, a date provider
// the test steps, direct access to a key's heartbeat file, and heartbeat files
// built by field id.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {
namespace heartbeat {
namespace test_support {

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
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  std::string date_ = MayDay(10);
};

// The heartbeat file of `key` in the app-data folder of `file_system`, read
// (or written) while no job of a controller of that key runs. A failed read
// or write fails the test.
inline StoredHeartbeats ReadStored(const std::string& key, FileSystem& file_system) {
  HeartbeatStorage storage(key, GetSystemLogger(), file_system);
  StoredHeartbeats value;
  EXPECT_TRUE(storage.ReadHeartbeats(&value));
  return value;
}
inline void WriteStored(const std::string& key, const StoredHeartbeats& value,
                        FileSystem& file_system) {
  HeartbeatStorage storage(key, GetSystemLogger(), file_system);
  ASSERT_TRUE(storage.WriteHeartbeats(value));
}

// Field slots of the file's tables, by field id.
constexpr flatbuffers::voffset_t kField0 = 4;
constexpr flatbuffers::voffset_t kField1 = 6;

// Builds a heartbeat file by field id, independent of the storage's own
// encoder: one (agent, dates) table per entry, in the given order, so it can
// hold more than one table per agent.
inline std::string BuildFile(
    const std::string& last_logged_date,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<flatbuffers::Table>> tables;
  for (const auto& entry : entries) {
    auto agent = builder.CreateString(entry.first);
    auto dates = builder.CreateVectorOfStrings(entry.second);
    const auto start = builder.StartTable();
    builder.AddOffset(kField0, agent);
    builder.AddOffset(kField1, dates);
    tables.push_back(flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)));
  }
  auto date = builder.CreateString(last_logged_date);
  auto vector = builder.CreateVector(tables);
  const auto start = builder.StartTable();
  builder.AddOffset(kField0, date);
  builder.AddOffset(kField1, vector);
  builder.Finish(flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

}  // namespace test_support
}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_TEST_SUPPORT_H_
