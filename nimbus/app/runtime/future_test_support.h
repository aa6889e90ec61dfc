// Helpers shared by the futures tests: a log capture and counters for user
// data, so that a test can see which delete functions ran and in what order.
#ifndef NIMBUS_APP_RUNTIME_FUTURE_TEST_SUPPORT_H_
#define NIMBUS_APP_RUNTIME_FUTURE_TEST_SUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/reference_counted_future_impl.h"

namespace nimbus {
namespace testing_support {

// Installs a log callback that records messages (assertions then return to
// the caller instead of ending the process); restores the previous callback
// and level when destroyed. Safe to log into from several threads.
class LogCapture {
 public:
  LogCapture() {
    saved_level_ = LogGetLevel();
    saved_callback_ = LogGetCallback(&saved_data_);
    LogSetCallback(&Record, this);
  }
  ~LogCapture() {
    LogSetCallback(saved_callback_, saved_data_);
    LogSetLevel(saved_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The texts recorded at `level`, in order.
  std::vector<std::string> At(LogLevel level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
      if (entry.first == level) out.push_back(entry.second);
    }
    return out;
  }
  std::vector<std::string> Asserts() const { return At(kLogLevelAssert); }
  std::vector<std::string> Warnings() const { return At(kLogLevelWarning); }

 private:
  static void Record(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->entries_.emplace_back(level, message);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> entries_;
  LogLevel saved_level_ = kLogLevelInfo;
  LogCallback saved_callback_ = nullptr;
  void* saved_data_ = nullptr;
};

// The reference count of future `id`, or -1 when it does not exist.
inline int ReferenceCount(ReferenceCountedFutureImpl& api, FutureHandleId id) {
  MutexLock lock(api.mutex());
  FutureBacking* backing = api.FindBacking(id);
  return backing != nullptr ? backing->reference_count : -1;
}

// Appends event texts ("run a", "delete a") to a shared journal. User data
// for callbacks is a `Tag`: the journal and the tag's name.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

struct Tag {
  Journal* journal;
  std::string name;
};

inline void RunTag(const Future& future, void* user_data) {
  auto* tag = static_cast<Tag*>(user_data);
  tag->journal->Add("run " + tag->name + " status " + std::to_string(future.status()));
}

inline void DeleteTag(void* user_data) {
  auto* tag = static_cast<Tag*>(user_data);
  tag->journal->Add("delete " + tag->name);
  delete tag;
}

}  // namespace testing_support
}  // namespace nimbus

#endif  // NIMBUS_APP_RUNTIME_FUTURE_TEST_SUPPORT_H_
