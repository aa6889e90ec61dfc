#include "nimbus/runtime/callback.h"

#include <algorithm>
#include <list>
#include <thread>

#include "base/explorable.h"
#include "base/no_destructor.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace callback {

Callback::~Callback() = default;

CallbackStdFunction::CallbackStdFunction(std::function<void()> function)
    : function_(std::move(function)) {}

CallbackStdFunction::~CallbackStdFunction() = default;

void CallbackStdFunction::Run() {
  if (function_) function_();
}

BlockingCallback::BlockingCallback(std::unique_ptr<Callback> callback, Semaphore* semaphore)
    : callback_(std::move(callback)), semaphore_(semaphore) {}

BlockingCallback::~BlockingCallback() {
  // The wrapped callback goes first: once posted, the waiter may return and
  // release whatever the callback refers to.
  callback_.reset();
  if (semaphore_ != nullptr) semaphore_->Post();
}

void BlockingCallback::Run() {
  if (callback_) callback_->Run();
}

namespace {

// One queued callback. Shared between the queue and a dispatcher that took it.
class CallbackEntry {
 public:
  CallbackEntry(CallbackHandle handle, std::unique_ptr<Callback> callback,
                Mutex* execution_mutex, kinly::ConditionVariableAny* finished)
      : handle_(handle),
        callback_(std::move(callback)),
        mutex_(execution_mutex),
        finished_(finished) {}

  ~CallbackEntry() { Disable(); }

  CallbackHandle handle() const { return handle_; }

  // Runs the callback (if any) with only the executing flag set and deletes
  // it, then wakes removers waiting for it: once they wake, it is gone.
  void Execute() {
    Callback* callback;
    {
      MutexLock lock(*mutex_);
      if (!callback_) return;
      executing_ = true;
      runner_ = std::this_thread::get_id();
      callback = callback_.get();
    }
    callback->Run();
    std::unique_ptr<Callback> ran;
    {
      MutexLock lock(*mutex_);
      ran = std::move(callback_);
    }
    ran.reset();  // still marked executing, so no one else deletes it
    {
      MutexLock lock(*mutex_);
      executing_ = false;
    }
    finished_->notify_all();
  }

  // Deletes the callback unless it is running. True if it deleted one.
  bool Disable() {
    std::unique_ptr<Callback> callback;
    {
      MutexLock lock(*mutex_);
      if (executing_ || !callback_) return false;
      callback = std::move(callback_);
    }
    return true;
  }

  // Removal: deletes the callback unless it is running; if it runs on
  // another thread, waits until it has finished and been deleted. A callback
  // running on this thread is left to its dispatcher. Called with no queue
  // lock held. It holds *mutex_ through std::unique_lock for the condition
  // variable, which the compile-time lock analysis does not follow.
  void DisableOrWait(DispatchObserver* observer) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_ptr<Callback> callback;
    {
      MutexLockable lockable(*mutex_);
      std::unique_lock<MutexLockable> lock(lockable);
      if (executing_) {
        if (runner_ == std::this_thread::get_id()) return;
        if (observer != nullptr) {
          lock.unlock();
          observer->OnWaitForRunning(handle_);
          lock.lock();
        }
        finished_->wait(lock, [this]() NO_THREAD_SAFETY_ANALYSIS { return !executing_; });
      }
      callback = std::move(callback_);
    }
  }

 private:
  const CallbackHandle handle_;
  std::unique_ptr<Callback> callback_ GUARDED_BY(*mutex_);
  Mutex* const mutex_;                  // the owning queue's execution mutex
  kinly::ConditionVariableAny* const finished_;  // the owning queue's, with *mutex_
  bool executing_ GUARDED_BY(*mutex_) = false;
  std::thread::id runner_ GUARDED_BY(*mutex_);  // set while executing
};

// The queue of one module lifetime. Shared with running dispatches and
// removals, so that it outlives them even when the last reference is given
// back too early.
struct CallbackQueue {
  ~CallbackQueue() {
    MutexLock lock(queue_mutex);
    if (!entries.empty()) {
      LogWarning("Callback dispatcher shut down with %d pending callbacks",
                 static_cast<int>(entries.size()));
      while (!entries.empty()) entries.pop_back();
    }
  }

  // Recursive: a callback deleted under it (removal, flush) may add or remove callbacks.
  Mutex queue_mutex{Mutex::kModeRecursive};
  // Recursive like every module-wide lock; nothing here takes it again.
  Mutex execution_mutex{Mutex::kModeRecursive};
  // Signalled with execution_mutex when a callback finishes running.
  kinly::ConditionVariableAny finished;
  std::list<std::shared_ptr<CallbackEntry>> entries GUARDED_BY(queue_mutex);
  // Taken off `entries` by a dispatcher and not yet done with. A removal
  // finds them here, so a callback removed between being taken and being
  // started never runs.
  std::list<std::shared_ptr<CallbackEntry>> taken GUARDED_BY(queue_mutex);
};

struct ModuleState {
  // Recursive: AddCallback calls Initialize, Terminate calls ReleaseReferences, with it held.
  Mutex mutex{Mutex::kModeRecursive};
  std::shared_ptr<CallbackQueue> queue GUARDED_BY(mutex);
  int count GUARDED_BY(mutex) = 0;
};

// Process-wide and never destroyed, so that the module works at any point of
// start-up and exit.
ModuleState& Module() {
  static kinly::NoDestructor<ModuleState> state;
  return *state;
}
const bool g_module_created = (Module(), true);

kinly::Atomic<uint64_t> g_next_handle{0};
kinly::Atomic<bool> g_dispatch_thread_recorded{false};
kinly::Atomic<std::thread::id> g_dispatch_thread{std::thread::id()};

bool OnDispatchThread() {
  return g_dispatch_thread_recorded.load(std::memory_order_acquire) &&
         g_dispatch_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void ReleaseReferences(int n) {
  std::shared_ptr<CallbackQueue> detached;
  {
    ModuleState& module = Module();
    MutexLock lock(module.mutex);
    if (module.count == 0) {
      LogWarning("Callback module already shut down");
      return;
    }
    module.count -= n;
    if (module.count < 0) {
      LogDebug("WARNING: Callback module ref count = %d", module.count);
      module.count = 0;
    }
    if (module.count == 0) detached = std::move(module.queue);
  }
  // The queue (and the callbacks still in it) goes when the last holder lets
  // go of it: normally here.
}

// A module reference and the queue, or null when the module is not
// initialised.
std::shared_ptr<CallbackQueue> AcquireIfInitialized() {
  ModuleState& module = Module();
  MutexLock lock(module.mutex);
  if (module.count <= 0) return nullptr;
  Initialize();
  return module.queue;
}

}  // namespace

void Initialize() {
  ModuleState& module = Module();
  MutexLock lock(module.mutex);
  if (module.count == 0) module.queue = std::make_shared<CallbackQueue>();
  ++module.count;
}

bool IsInitialized() {
  ModuleState& module = Module();
  MutexLock lock(module.mutex);
  return module.count > 0;
}

void Terminate(bool flush_all) {
  ModuleState& module = Module();
  MutexLock lock(module.mutex);
  int n = 1;
  if (flush_all && module.queue) {
    CallbackQueue& queue = *module.queue;
    MutexLock queue_lock(queue.queue_mutex);
    while (!queue.entries.empty()) {
      queue.entries.pop_front();
      ++n;
    }
  }
  ReleaseReferences(n);
}

CallbackHandle AddCallback(std::unique_ptr<Callback> callback) {
  ModuleState& module = Module();
  MutexLock lock(module.mutex);
  Initialize();
  CallbackQueue& queue = *module.queue;
  const CallbackHandle handle = g_next_handle.fetch_add(1, std::memory_order_relaxed) + 1;
  auto entry =
      std::make_shared<CallbackEntry>(handle, std::move(callback), &queue.execution_mutex,
                                      &queue.finished);
  MutexLock queue_lock(queue.queue_mutex);
  queue.entries.push_back(std::move(entry));
  return handle;
}

CallbackHandle RunOrAddCallback(std::unique_ptr<Callback> callback) {
  if (OnDispatchThread()) {
    if (callback) callback->Run();
    return kNoCallbackHandle;
  }
  return AddCallback(std::move(callback));
}

void AddBlockingCallback(std::unique_ptr<Callback> callback) {
  if (OnDispatchThread()) {
    if (callback) callback->Run();
    return;
  }
  Semaphore done(0);
  AddCallback(std::make_unique<BlockingCallback>(std::move(callback), &done));
  done.Wait();
}

void RemoveCallback(CallbackHandle handle) { RemoveCallback(handle, nullptr); }

void RemoveCallback(CallbackHandle handle, DispatchObserver* observer) {
  std::shared_ptr<CallbackQueue> queue = AcquireIfInitialized();
  if (!queue) return;
  std::shared_ptr<CallbackEntry> found;
  {
    // Found by its handle among the queued and taken entries, never by
    // address, so a stale handle cannot reach freed or reused memory.
    MutexLock queue_lock(queue->queue_mutex);
    const auto matches = [handle](const std::shared_ptr<CallbackEntry>& entry) {
      return entry->handle() == handle;
    };
    auto it = std::find_if(queue->entries.begin(), queue->entries.end(), matches);
    if (it != queue->entries.end()) {
      found = *it;
    } else {
      it = std::find_if(queue->taken.begin(), queue->taken.end(), matches);
      if (it != queue->taken.end()) found = *it;
    }
    // Not running yet: deleted here, under the queue lock as before.
    if (found && found->Disable()) found.reset();
  }
  // Running: wait without the queue lock, so the dispatcher can go on.
  if (found) found->DisableOrWait(observer);
  found.reset();
  ReleaseReferences(1);
}

void DispatchCallbacks() { DispatchCallbacks(nullptr); }

void DispatchCallbacks(DispatchObserver* observer) {
  std::shared_ptr<CallbackQueue> queue = AcquireIfInitialized();
  if (!queue) return;
  g_dispatch_thread.store(std::this_thread::get_id(), std::memory_order_release);
  g_dispatch_thread_recorded.store(true, std::memory_order_release);

  int n = 0;
  queue->queue_mutex.Lock();
  while (!queue->entries.empty()) {
    std::shared_ptr<CallbackEntry> entry = queue->entries.front();
    queue->entries.pop_front();
    queue->taken.push_front(entry);
    const auto taken = queue->taken.begin();
    queue->queue_mutex.Unlock();
    if (observer != nullptr) observer->OnTaken(entry->handle());
    entry->Execute();
    entry->Disable();
    queue->queue_mutex.Lock();
    queue->taken.erase(taken);
    entry.reset();
    ++n;
  }
  queue->queue_mutex.Unlock();
  ReleaseReferences(n + 1);
}

DispatchObserver::~DispatchObserver() = default;
void DispatchObserver::OnTaken(CallbackHandle) {}
void DispatchObserver::OnWaitForRunning(CallbackHandle) {}

}  // namespace callback
}  // namespace nimbus
