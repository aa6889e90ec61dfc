#include "nimbus/runtime/scheduler.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "base/no_destructor.h"
#include "nimbus/runtime/platform.h"
#include "nimbus/runtime/worker_pool.h"

namespace nimbus {
namespace scheduler {

bool RequestHandle::Cancel() {
  if (!status_) return false;
  MutexLock lock(status_->mutex_);
  if (status_->cancelled_ || (!status_->repeat_ && status_->triggered_)) return false;
  status_->cancelled_ = true;
  return true;
}

bool RequestHandle::IsCancelled() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex_);
  return status_->cancelled_;
}

bool RequestHandle::IsTriggered() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex_);
  return status_->triggered_;
}

namespace {

class SystemClock : public Clock {
 public:
  uint64_t NowMillis() override { return platform::MonotonicMillis(); }
};

}  // namespace

namespace {
std::atomic<size_t> g_live_workers{0};
}  // namespace

size_t Scheduler::LiveWorkers() { return g_live_workers.load(); }

Clock& Clock::System() {
  // Never destroyed, so that schedulers of static objects may use it to the
  // end.
  static kinly::NoDestructor<SystemClock> clock;
  return *clock;
}

Scheduler::Scheduler(Clock* clock) : clock_(clock ? *clock : Clock::System()) {}

Scheduler::~Scheduler() {
  Shutdown();
  // The queued requests (and their callbacks) go with the members.
}

RequestHandle Scheduler::Schedule(std::function<void()> callable, uint64_t delay,
                                  uint64_t repeat) {
  return Schedule(std::make_unique<callback::CallbackStdFunction>(std::move(callable)), delay,
                  repeat);
}

RequestHandle Scheduler::Schedule(std::unique_ptr<callback::Callback> callback,
                                  uint64_t delay, uint64_t repeat) {
  auto status = std::make_shared<RequestStatusBlock>(repeat != 0);
  RequestHandle handle(status);
  MutexLock lock(queue_mutex_);
  const uint64_t id = ++next_id_;
  AddToQueue(Request(new RequestData{id, std::move(callback), delay, repeat, 0, std::move(status)}),
             clock_.NowMillis(), delay);
  if (worker_running_ || terminating_) {
    // A running worker may be waiting for a later request.
    sleep_.Post();
    return handle;
  }
  // The worker is handed to the pool under the lock, so that no other caller
  // counts on a worker whose start may still fail. The new worker waits for
  // the lock at most until this call returns.
  worker_running_ = true;
  ++g_live_workers;
  try {
    StartWorker();
  } catch (...) {
    // No thread could be started: no worker runs, and the request that was
    // not accepted leaves the queue (a caller that retries must not find it
    // run twice). Nothing else can be queued: without a worker the queue is
    // empty, and other callers wait for the lock.
    RemoveFromQueue(id);
    worker_running_ = false;
    --g_live_workers;
    throw;
  }
  return handle;
}

void Scheduler::StartWorker() {
  WorkerPool::Shared().Run([this] {
    const std::vector<std::shared_ptr<Semaphore>> waiters = WorkerLoop();
    for (const std::shared_ptr<Semaphore>& waiter : waiters) waiter->Post();
  });
}

void Scheduler::RemoveFromQueue(uint64_t id) {
  const auto it = std::find_if(queue_.begin(), queue_.end(),
                               [id](const Request& request) { return request->id == id; });
  if (it == queue_.end()) return;
  queue_.erase(it);
  std::make_heap(queue_.begin(), queue_.end(), RunsLater());
}

void Scheduler::AddToQueue(Request request, uint64_t base, uint64_t offset) {
  request->due = base + offset;
  queue_.push_back(std::move(request));
  std::push_heap(queue_.begin(), queue_.end(), RunsLater());
}

void Scheduler::Shutdown() {
  std::shared_ptr<Semaphore> worker_left;
  {
    MutexLock lock(queue_mutex_);
    if (!terminating_) {
      terminating_ = true;
      shutdown_time_ = clock_.NowMillis();
      shutdown_last_id_ = next_id_;
      sleep_.Post();
    }
    // Every caller waits for the worker, so that none returns (and none
    // destroys the scheduler) while it still runs; the worker itself cannot
    // wait for itself and leaves that to the destructor.
    if (worker_running_ && worker_thread_ != std::this_thread::get_id()) {
      worker_left = std::make_shared<Semaphore>(0);
      shutdown_waiters_.push_back(worker_left);
    }
  }
  if (worker_left) worker_left->Wait();
}

std::vector<std::shared_ptr<Semaphore>> Scheduler::LeaveLoop() {
  worker_running_ = false;
  worker_thread_ = std::thread::id();
  --g_live_workers;
  std::vector<std::shared_ptr<Semaphore>> waiters;
  waiters.swap(shutdown_waiters_);
  return waiters;
}

bool Scheduler::FrontIsDueAtShutdown(uint64_t now) const {
  return !queue_.empty() && queue_.front()->id <= shutdown_last_id_ &&
         queue_.front()->due <= std::min(now, shutdown_time_);
}

std::vector<std::shared_ptr<Semaphore>> Scheduler::WorkerLoop() {
  for (;;) {
    const uint64_t now = clock_.NowMillis();
    Request request;
    uint64_t wait = 0;
    {
      MutexLock lock(queue_mutex_);
      worker_thread_ = std::this_thread::get_id();
      // After shutdown only requests that were queued and due when it began
      // still run. Without this a repeating request that runs longer than its
      // period would always be due again and the worker would never stop.
      // An empty queue ends the worker too: an idle scheduler holds no
      // thread, and the next Schedule starts one.
      if (queue_.empty() || (terminating_ && !FrontIsDueAtShutdown(now))) {
        return LeaveLoop();
      }
      if (queue_.front()->due > now) {
        wait = queue_.front()->due - now;
      } else {
        std::pop_heap(queue_.begin(), queue_.end(), RunsLater());
        request = std::move(queue_.back());
        queue_.pop_back();
      }
    }

    if (request) {
      RequestStatusBlock& status = *request->status;
      bool ran = false;
      {
        MutexLock status_lock(status.mutex_);
        if (request->callback && !status.cancelled_) {
          request->callback->Run();
          status.triggered_ = true;
          ran = true;
        }
      }
      if (ran && request->repeat != 0) {
        MutexLock lock(queue_mutex_);
        const uint64_t repeat = request->repeat;
        AddToQueue(std::move(request), now, repeat);
      }
      // Otherwise the request and its callback end here.
      continue;
    }

    // Long waits are cut into pieces the semaphore accepts; the queue is
    // simply re-examined after each.
    sleep_.TimedWait(static_cast<int>(std::min<uint64_t>(wait, INT_MAX)));
    // Any number of posts count as one wake-up.
    while (sleep_.TryWait()) {
    }

    // Woken by a Shutdown: leave unless a request that was due when it
    // began is still queued (scheduled just before it, say); that one runs
    // first. Any clock reading from now on is past the shutdown time, so
    // that time is the bound.
    MutexLock lock(queue_mutex_);
    if (terminating_ && !FrontIsDueAtShutdown(shutdown_time_)) {
      return LeaveLoop();
    }
  }
}

}  // namespace scheduler
}  // namespace nimbus
