/*
 * Queues heartbeat work on one scheduler, so that jobs read, change and replace the file in turn.
 * LogJob compares today with the day held in memory, then with the file's, and writes only when
 * neither has reached today. The first check spares a file read once today is known to be
 * recorded.
 */
#include "nimbus/app/heartbeat/heartbeat_controller.h"

#include <memory>
#include <string>
#include <utility>

#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace heartbeat {

HeartbeatController::HeartbeatController(const std::string& heartbeat_key,
                                         const LoggerBase& logger,
                                         const DateProvider& date_provider,
                                         FileSystem& file_system)
    : storage_(heartbeat_key, logger, file_system), date_provider_(date_provider) {}

HeartbeatController::~HeartbeatController() { Shutdown(); }

void HeartbeatController::LogHeartbeat() {
  scheduler_.Schedule([this] { LogJob(); }, 0, 0);
}

bool HeartbeatController::RunJob(Job job) {
  if (shut_down_) return false;
  scheduler_.Schedule(
      [this, job = std::move(job)] { job(storage_, date_provider_); }, 0, 0);
  return true;
}

void HeartbeatController::Shutdown() {
  // Set before the scheduler stops: a later WaitForPendingJobs would otherwise block on a Post
  // that never comes.
  shut_down_ = true;
  scheduler_.Shutdown();
}

bool HeartbeatController::WaitForPendingJobs() {
  if (shut_down_) return false;
  // Jobs run one at a time in scheduling order, so this one runs last.
  Semaphore done(0);
  scheduler_.Schedule([&done] { done.Post(); }, 0, 0);
  done.Wait();
  return true;
}

void HeartbeatController::LogJob() {
  const std::string user_agent = UserAgent();
  const std::string today = date_provider_.GetDate();
  if (today.empty()) return;
  // A clock set back also stops here: with 2024-05-02 remembered, 2024-05-01 records nothing.
  if (!last_logged_date_.empty() && last_logged_date_ >= today) return;

  StoredHeartbeats stored;
  if (!storage_.ReadHeartbeats(&stored)) return;
  if (!stored.last_logged_date.empty() && stored.last_logged_date >= today) {
    last_logged_date_ = stored.last_logged_date;
    return;
  }
  stored.last_logged_date = today;
  std::vector<std::string>& dates = stored.heartbeats[user_agent];
  // With 30 days stored, today makes 31 and the loop drops the first.
  dates.push_back(today);
  while (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
  // Remembering today after a failed write would make the check above skip the retry.
  if (storage_.WriteHeartbeats(stored)) last_logged_date_ = today;
}

}  // namespace heartbeat
}  // namespace nimbus
