#include "nimbus/app/runtime/callback.h"

#include <atomic>
#include <list>
#include <thread>

#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/mutex.h"
#include "nimbus/app/runtime/semaphore.h"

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
                Mutex* execution_mutex)
      : handle_(handle), callback_(std::move(callback)), mutex_(execution_mutex) {}

  ~CallbackEntry() { Disable(); }

  CallbackHandle handle() const { return handle_; }

  // Runs the callback (if any) with only the executing flag set.
  void Execute() {
    Callback* callback;
    {
      MutexLock lock(*mutex_);
      if (!callback_) return;
      executing_ = true;
      callback = callback_.get();
    }
    callback->Run();
    MutexLock lock(*mutex_);
    executing_ = false;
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

 private:
  const CallbackHandle handle_;
  std::unique_ptr<Callback> callback_;  // guarded by *mutex_
  Mutex* const mutex_;                  // the owning queue's execution mutex
  bool executing_ = false;              // guarded by *mutex_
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

  Mutex queue_mutex{Mutex::kModeRecursive};
  Mutex execution_mutex{Mutex::kModeRecursive};
  std::list<std::shared_ptr<CallbackEntry>> entries;  // guarded by queue_mutex
};

struct ModuleState {
  Mutex mutex{Mutex::kModeRecursive};
  std::shared_ptr<CallbackQueue> queue;  // guarded by mutex
  int count = 0;                         // guarded by mutex
};

// Process-wide and never destroyed, so that the module works at any point of
// start-up and exit.
ModuleState& Module() {
  static ModuleState* const state = new ModuleState;
  return *state;
}
const bool g_module_created = (Module(), true);

std::atomic<uint64_t> g_next_handle{0};
std::atomic<bool> g_dispatch_thread_recorded{false};
std::atomic<std::thread::id> g_dispatch_thread{std::thread::id()};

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
      std::make_shared<CallbackEntry>(handle, std::move(callback), &queue.execution_mutex);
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

void RemoveCallback(CallbackHandle handle) {
  std::shared_ptr<CallbackQueue> queue = AcquireIfInitialized();
  if (!queue) return;
  {
    // Found by its handle among the queued entries, never by address, so a
    // stale handle cannot reach freed or reused memory.
    MutexLock queue_lock(queue->queue_mutex);
    for (const std::shared_ptr<CallbackEntry>& entry : queue->entries) {
      if (entry->handle() == handle) {
        entry->Disable();
        break;
      }
    }
  }
  ReleaseReferences(1);
}

void DispatchCallbacks() {
  std::shared_ptr<CallbackQueue> queue = AcquireIfInitialized();
  if (!queue) return;
  g_dispatch_thread.store(std::this_thread::get_id(), std::memory_order_release);
  g_dispatch_thread_recorded.store(true, std::memory_order_release);

  int n = 0;
  queue->queue_mutex.Lock();
  while (!queue->entries.empty()) {
    std::shared_ptr<CallbackEntry> entry = queue->entries.front();
    queue->entries.pop_front();
    queue->queue_mutex.Unlock();
    entry->Execute();
    entry->Disable();
    queue->queue_mutex.Lock();
    entry.reset();
    ++n;
  }
  queue->queue_mutex.Unlock();
  ReleaseReferences(n + 1);
}

}  // namespace callback
}  // namespace nimbus
