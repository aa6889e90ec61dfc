// Helpers shared by the futures tests: counters for user data, so that a test
// can see which delete functions ran and in what order.
#ifndef NIMBUS_FUTURE_FUTURE_TEST_SUPPORT_H_
#define NIMBUS_FUTURE_FUTURE_TEST_SUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus {
namespace test_support {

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

}  // namespace test_support
}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_TEST_SUPPORT_H_
