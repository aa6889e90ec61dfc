// Runs callbacks on one background worker thread, each after an optional
// delay and optionally again at a fixed period, in due-time order (equal due
// times: scheduling order).
//
// The worker starts with a `Schedule` and ends once the queue is empty (an
// idle scheduler holds no thread); the next `Schedule` starts a new one. A
// repeating request keeps its worker. Workers run on the process's worker
// pool (worker_pool.h), so starting one rarely costs a thread start. At
// `Shutdown` or destruction the worker is stopped and waited for: requests
// already due when shutdown begins still run; later ones never do, and their
// callbacks are destroyed with the scheduler.
//
// Threads: any thread may call `Schedule` and the handle operations; they
// block only briefly. Callbacks run on the worker, one at a time, holding
// their request's status lock, so:
//   - `Cancel`, `IsCancelled` and `IsTriggered` wait while that request's
//     callback runs, and a callback must not call them on its own request;
//   - a callback must not destroy its own scheduler. (`Shutdown` from a
//     callback only stops the worker after the callback; it does not wait.)
#ifndef NIMBUS_RUNTIME_SCHEDULER_H_
#define NIMBUS_RUNTIME_SCHEDULER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "nimbus/runtime/callback.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace scheduler {

// The state of one request, shared by the request and its handles.
class RequestStatusBlock {
 public:
  explicit RequestStatusBlock(bool repeat) : repeat_(repeat) {}

 private:
  friend class RequestHandle;
  friend class Scheduler;

  // Guards the flags; also held while the request's callback runs.
  Mutex mutex_{Mutex::kModeNonRecursive};
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool triggered_ GUARDED_BY(mutex_) = false;  // the callback has run at least once
  const bool repeat_;
};

// Refers to a scheduled request. Stays usable after the request finished or
// the scheduler is gone. A default-constructed handle refers to nothing: it
// cannot be cancelled and reports false.
class RequestHandle {
 public:
  RequestHandle() = default;
  explicit RequestHandle(std::shared_ptr<RequestStatusBlock> status)
      : status_(std::move(status)) {}

  // Stops the request from running again. False when it was already
  // cancelled, when a one-shot request has already run, or for an empty
  // handle.
  bool Cancel();
  bool IsCancelled() const;
  bool IsTriggered() const;
  bool IsValid() const { return status_ != nullptr; }

 private:
  std::shared_ptr<RequestStatusBlock> status_;
};

// The time source of a scheduler: milliseconds of a monotonic clock. The
// default one is the system's monotonic tick counter; tests pass one they
// control.
class Clock {
 public:
  virtual ~Clock() = default;
  // Any thread may call it.
  virtual uint64_t NowMillis() = 0;

  // The system's monotonic tick counter.
  static Clock& System();
};

class Scheduler {
 public:
  // `clock` is borrowed and must outlive the scheduler; null: Clock::System().
  explicit Scheduler(Clock* clock = nullptr);
  // Shuts down, then destroys every queued request without running it.
  ~Scheduler();

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `callable` after `delay` ms, then every `repeat` ms (measured from
  // the start of each run) while `repeat` is not 0 and the request is not
  // cancelled. After `Shutdown` the request is queued but never runs.
  RequestHandle Schedule(std::function<void()> callable, uint64_t delay = 0,
                         uint64_t repeat = 0);
  RequestHandle Schedule(std::unique_ptr<callback::Callback> callback, uint64_t delay = 0,
                         uint64_t repeat = 0);

  // Stops the worker and waits for it (unless called on the worker itself):
  // requests already due run first; the others stay queued and never run.
  // Every call waits, also a later or concurrent one, so the worker is gone
  // when any of them returns.
  void Shutdown();

  // How many workers of all schedulers in this process are in their loop
  // now (started and not yet leaving). A diagnostic: idle schedulers count
  // for nothing.
  static size_t LiveWorkers();

 private:
  struct RequestData {
    uint64_t id;
    std::shared_ptr<callback::Callback> callback;
    uint64_t delay;
    uint64_t repeat;
    uint64_t due;
    std::shared_ptr<RequestStatusBlock> status;
  };
  using Request = std::unique_ptr<RequestData>;

  // Heap order: the top is the smallest due time, then the smallest id.
  struct RunsLater {
    bool operator()(const Request& a, const Request& b) const {
      return a->due != b->due ? a->due > b->due : a->id > b->id;
    }
  };

  // Sets the due time and pushes.
  void AddToQueue(Request request, uint64_t base, uint64_t offset) REQUIRES(queue_mutex_);
  // Takes the request with `id` out of the queue, if it is there.
  void RemoveFromQueue(uint64_t id) REQUIRES(queue_mutex_);
  // Whether the next request was queued before Shutdown and due by `now`
  // and by the shutdown time: after Shutdown only such requests still run.
  bool FrontIsDueAtShutdown(uint64_t now) const REQUIRES(queue_mutex_);
  // Hands the worker loop to the worker pool; throws when no thread can be
  // started.
  void StartWorker() REQUIRES(queue_mutex_);
  // Runs requests until the worker leaves; returns, with the lock released,
  // what LeaveLoop returned.
  std::vector<std::shared_ptr<Semaphore>> WorkerLoop();
  // The worker's last step under the lock: marks it gone. Returns the
  // semaphores of the Shutdown calls that wait for it, which the worker
  // posts once it has released the lock: after that it touches nothing of
  // the scheduler, and its own references keep the semaphores alive.
  std::vector<std::shared_ptr<Semaphore>> LeaveLoop() REQUIRES(queue_mutex_);

  Clock& clock_;
  // Recursive like every module-wide lock; nothing here takes it again.
  Mutex queue_mutex_{Mutex::kModeRecursive};
  bool worker_running_ GUARDED_BY(queue_mutex_) = false;
  // The thread the worker runs on, once it has taken the lock (so that
  // Shutdown from a callback does not wait for itself).
  std::thread::id worker_thread_ GUARDED_BY(queue_mutex_);
  // One for each Shutdown that waits for the running worker; posted by the
  // worker when it has left.
  std::vector<std::shared_ptr<Semaphore>> shutdown_waiters_ GUARDED_BY(queue_mutex_);
  uint64_t next_id_ GUARDED_BY(queue_mutex_) = 0;
  bool terminating_ GUARDED_BY(queue_mutex_) = false;
  uint64_t shutdown_time_ GUARDED_BY(queue_mutex_) = 0;     // clock at Shutdown
  uint64_t shutdown_last_id_ GUARDED_BY(queue_mutex_) = 0;  // last id before Shutdown
  std::vector<Request> queue_ GUARDED_BY(queue_mutex_);     // a heap by RunsLater
  Semaphore sleep_{0};
};

}  // namespace scheduler
}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_SCHEDULER_H_
