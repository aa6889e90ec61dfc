#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_

// Records, at most once per UTC day, that the program ran under its current
// user-agent string, keeping up to kMaxDatesPerAgent days per user agent in
// the app's heartbeat file. Every file access runs as a job on the
// controller's own scheduler thread, never on the caller's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "nimbus/app/heartbeat/date_provider.h"
#include "nimbus/app/heartbeat/heartbeat_payload.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/scheduler.h"

namespace nimbus {
namespace heartbeat {

// Days kept per user agent; the oldest goes first.
constexpr size_t kMaxDatesPerAgent = 30;

class HeartbeatController {
 public:
  // Builds the storage (creating the file if it is missing) and an idle
  // scheduler. `logger` and `date_provider` are borrowed and must stay valid
  // until Shutdown() or destruction.
  HeartbeatController(const std::string& heartbeat_key,
                      const LoggerBase& logger,
                      const DateProvider& date_provider);

  // Shuts the scheduler down (see Shutdown()), then destroys the storage.
  // Jobs that have not started are dropped without running.
  ~HeartbeatController();

  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;

  // Schedules the log job and returns at once. Any thread may call it. The
  // job (on the scheduler thread) records today under the current user agent
  // unless a heartbeat was already recorded today, or on a later day, for any
  // user agent of this file. File errors are logged by the storage; the job
  // then changes nothing, so a later call tries again.
  //
  // Recording appends today to the current user agent's days and then keeps
  // only the newest kMaxDatesPerAgent of them. The stored list may be longer
  // than that (written by someone else, or two tables of the agent merged on
  // read); it is trimmed to the newest kMaxDatesPerAgent, today included.
  // Other user agents' lists are written back unchanged.
  void LogHeartbeat();

  // Stops the scheduler and waits for it: a job that is running finishes (so
  // the file is either replaced completely or not at all); jobs that have not
  // started may be dropped, and later jobs never run. Must not be called from
  // a job of this controller.
  void Shutdown();

  // Blocks until every job scheduled before this call has run; answers true.
  // Answers false at once when the controller has been shut down. Must not be
  // called from a job of this controller, nor while another thread calls
  // Shutdown().
  bool WaitForPendingJobs();

  // The payload operations: the stored heartbeats as an encoded payload
  // (all of them, or the newest that fit into one payload; exactly those are
  // removed from the file), or the user agent that has a heartbeat today
  // (removing that date). Both answer empty text when there is nothing to
  // hand out. They are defined by the heartbeat payload library (target
  // nimbus_heartbeat_payload); link it to use them.
  std::string GetAndResetStoredHeartbeats();
  std::string GetAndResetTodaysHeartbeat();

  // For the payload operations, which run their jobs here too: schedules
  // `job` (delay 0, no repeat) on the scheduler thread. False, scheduling
  // nothing, once the controller has been shut down.
  bool ScheduleJob(std::function<void()> job);

  // The storage and date provider; use the storage only from jobs.
  HeartbeatStorage& storage() { return storage_; }
  const DateProvider& date_provider() const { return date_provider_; }

  // State of the payload operations. The dates are touched only by jobs; the
  // two times (calendar seconds) only by the callers of those operations.
  struct PayloadState {
    // Calendar seconds for the rate checks; empty: the system clock. Tests
    // set it before calling the payload operations.
    std::function<int64_t()> clock;
    // The caller's waits (milliseconds): for the job to begin changing the
    // file, then for that change to finish. Tests may change them before
    // calling the payload operations.
    int start_wait_ms = kPayloadWaitMilliseconds;
    int commit_wait_ms = kPayloadCommitWaitMilliseconds;
    int64_t last_payload_time = 0;
    int64_t last_today_time = 0;
    std::string last_flushed_date;
    std::string last_today_flushed_date;
  };
  PayloadState& payload_state() { return payload_state_; }

 private:
  void LogJob();

  HeartbeatStorage storage_;
  const DateProvider& date_provider_;
  // Written only by jobs: the day last recorded in the file.
  std::string last_logged_date_;
  PayloadState payload_state_;
  // Declared last: destroyed (and its worker joined) before everything the
  // jobs use.
  scheduler::Scheduler scheduler_;
  std::atomic<bool> shut_down_{false};
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
