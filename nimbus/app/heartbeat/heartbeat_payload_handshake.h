#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_HANDSHAKE_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_HANDSHAKE_H_

// The meeting point of one payload call and its job. The caller waits a
// bounded time for the job's result; the job changes the heartbeat file only
// while the caller still waits, so that a caller that gives up never loses
// stored heartbeats to a payload nobody receives.
//
// Protocol: the job calls `BeginCommit` right before it changes the file and
// goes ahead only when that answers true; it calls `Finish` exactly once at
// its end, whether it committed or not. The caller calls `AwaitResult` once.
// Once the job has begun to commit, the caller waits for `Finish` without a
// time limit (the commit is one file replacement); before that point a
// time-out withdraws the caller, and the job then leaves the file alone.
//
// Threads: the caller side and the job side may run on different threads.
// Share the object through std::shared_ptr, so that whichever side ends last
// frees it.

#include <string>

#include "nimbus/app/runtime/mutex.h"
#include "nimbus/app/runtime/semaphore.h"
#include "nimbus/app/runtime/thread_annotations.h"

namespace nimbus {
namespace heartbeat {

class PayloadHandshake {
 public:
  PayloadHandshake();

  PayloadHandshake(const PayloadHandshake&) = delete;
  PayloadHandshake& operator=(const PayloadHandshake&) = delete;

  // Caller side. Waits up to `timeout_ms` milliseconds (0 or less: no wait)
  // for `Finish` and returns its result. When the time runs out before the
  // job began to commit, withdraws and returns empty text; when the job has
  // begun to commit, waits on for `Finish`.
  std::string AwaitResult(int timeout_ms);

  // Job side: true when the caller still waits, which from now on binds the
  // caller to wait for `Finish`; false when the caller has withdrawn, and the
  // job must then change nothing.
  bool BeginCommit();

  // Job side: hands `result` to the caller (empty: nothing to hand out) and
  // wakes it. Call once.
  void Finish(const std::string& result);

 private:
  Mutex mutex_;
  Semaphore done_;
  bool caller_waiting_ GUARDED_BY(mutex_) = true;
  bool committing_ GUARDED_BY(mutex_) = false;
  std::string result_ GUARDED_BY(mutex_);
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_HANDSHAKE_H_
