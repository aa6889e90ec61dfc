#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"

namespace nimbus {
namespace heartbeat {

PayloadHandshake::PayloadHandshake()
    : mutex_(Mutex::kModeNonRecursive), done_(0) {}

std::string PayloadHandshake::AwaitResult(int timeout_ms) {
  if (!done_.TimedWait(timeout_ms)) {
    {
      MutexLock lock(mutex_);
      if (!committing_) {
        caller_waiting_ = false;
        return std::string();
      }
    }
    // The job is replacing the file; its result must not be dropped.
    done_.Wait();
  }
  MutexLock lock(mutex_);
  return result_;
}

bool PayloadHandshake::BeginCommit() {
  MutexLock lock(mutex_);
  if (!caller_waiting_) return false;
  committing_ = true;
  return true;
}

void PayloadHandshake::Finish(const std::string& result) {
  {
    MutexLock lock(mutex_);
    result_ = result;
  }
  done_.Post();
}

}  // namespace heartbeat
}  // namespace nimbus
