#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_

// Records, at most once per UTC day, that the program ran under its current
// user-agent string, keeping up to kMaxDatesPerAgent days per user agent in
// the app's heartbeat file. Every file access runs as a job on the
// controller's own scheduler thread, never on the caller's.

#include <atomic>
#include <functional>
#include <string>

#include "base/explorable.h"
#include "nimbus/app/heartbeat/date_provider.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/scheduler.h"

namespace nimbus {
namespace heartbeat {

// Days kept per user agent; the oldest goes first.
constexpr size_t kMaxDatesPerAgent = 30;

class HeartbeatController {
 public:
  // Builds the storage (creating the file if it is missing) and an idle
  // scheduler. `logger` and `date_provider` are borrowed and must stay valid
  // until Shutdown() or destruction; `file_system` (every file access of the
  // storage) must outlive the controller.
  HeartbeatController(const std::string& heartbeat_key,
                      const LoggerBase& logger,
                      const DateProvider& date_provider,
                      FileSystem& file_system = FileSystem::Default());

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

  // A job on the controller's scheduler thread: it receives the controller's
  // storage and date provider and may read and replace the file.
  using Job = std::function<void(HeartbeatStorage& storage, const DateProvider& dates)>;

  // Runs `job` on the scheduler thread after every job scheduled before it,
  // and returns at once; this is how other heartbeat operations (the payload
  // operations of the payload library) share the file with the log job.
  // Answers false, scheduling nothing, once the controller has been shut
  // down. Any thread may call it.
  bool RunJob(Job job);

  // The storage, for reading its path; read or write the file only from a
  // job, or while no job runs.
  const HeartbeatStorage& storage() const { return storage_; }

 private:
  void LogJob();

  HeartbeatStorage storage_;
  const DateProvider& date_provider_;
  // Written only by jobs: the day last recorded in the file.
  std::string last_logged_date_;
  // Declared last: destroyed (and its worker joined) before everything the
  // jobs use.
  scheduler::Scheduler scheduler_;
  kinly::Atomic<bool> shut_down_{false};
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
