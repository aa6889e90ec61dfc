#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_HANDSHAKE_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_HANDSHAKE_H_

// The meeting point of one payload call and its job. The caller waits a
// bounded time for the job's result; the job keeps its change to the
// heartbeat file only when the caller took the result, so that a caller that
// gives up never loses stored heartbeats to a payload nobody receives.
//
// Protocol: the job calls `BeginCommit` right before it changes the file and
// goes ahead only when that answers true; it calls `Finish` exactly once at
// its end, whether it committed or not. When `Finish` answers false after a
// commit, the caller has left and the job must undo its change. The caller
// calls `AwaitResult` once: it waits up to its start limit for the job to
// begin committing (or finish), then up to its commit limit for the job to
// finish; when either runs out it leaves with empty text.
//
// Threads: the caller side and the job side may run on different threads.
// Share the object through std::shared_ptr, so that whichever side ends last
// frees it.

#include <string>

#include "base/thread_annotations.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {

class PayloadHandshake {
 public:
  PayloadHandshake();

  PayloadHandshake(const PayloadHandshake&) = delete;
  PayloadHandshake& operator=(const PayloadHandshake&) = delete;

  // Caller side. Waits up to `start_limit_ms` milliseconds for the job to
  // begin committing or to finish, then (once it has begun committing) up to
  // `commit_limit_ms` more for it to finish, and returns the result given to
  // `Finish`. Returns empty text, and withdraws, when a limit runs out first
  // (0 or less: no wait). A commit that begins while the caller is already
  // waiting for the commit restarts nothing: the whole wait stays within
  // start limit + 2 x commit limit.
  std::string AwaitResult(int start_limit_ms, int commit_limit_ms);

  // Job side: true when the caller still waits; false when it has withdrawn,
  // and the job must then change nothing.
  bool BeginCommit();

  // Job side: hands `result` to the caller (empty: nothing to hand out) and
  // wakes it. Answers true when the caller takes the result, false when it
  // has already left. Call once.
  bool Finish(const std::string& result);

 private:
  Mutex mutex_{Mutex::kModeNonRecursive};
  // Posted by BeginCommit and by Finish while the caller waits.
  Semaphore signal_;
  bool caller_waiting_ GUARDED_BY(mutex_) = true;
  bool committing_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::string result_ GUARDED_BY(mutex_);
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_PAYLOAD_HANDSHAKE_H_
