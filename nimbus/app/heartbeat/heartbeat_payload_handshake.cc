#include "nimbus/app/heartbeat/heartbeat_payload_handshake.h"

namespace nimbus {
namespace heartbeat {

PayloadHandshake::PayloadHandshake()
    : signal_(0) {}

std::string PayloadHandshake::AwaitResult(int start_limit_ms, int commit_limit_ms) {
  bool waiting_for_commit = false;
  int limit = start_limit_ms;
  for (;;) {
    const bool signalled = signal_.TimedWait(limit);
    MutexLock lock(mutex_);
    if (finished_) return result_;
    if (committing_ && !waiting_for_commit) {
      // The job is changing the file: give it the commit limit to finish.
      waiting_for_commit = true;
      limit = commit_limit_ms;
      continue;
    }
    if (!signalled) {
      // Whatever the job does from now on, it learns that nobody takes its
      // result and leaves the file as it was (or puts it back).
      caller_waiting_ = false;
      return std::string();
    }
    // A signal for the commit that was seen after a time-out: wait on.
  }
}

bool PayloadHandshake::BeginCommit() {
  {
    MutexLock lock(mutex_);
    if (!caller_waiting_) return false;
    committing_ = true;
  }
  signal_.Post();
  return true;
}

bool PayloadHandshake::Finish(const std::string& result) {
  {
    MutexLock lock(mutex_);
    if (!caller_waiting_) return false;
    finished_ = true;
    result_ = result;
  }
  signal_.Post();
  return true;
}

}  // namespace heartbeat
}  // namespace nimbus
