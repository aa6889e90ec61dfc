// POSIX implementation of the platform seam: kernel objects built from a
// standard mutex and condition variable with the Win32 semantics, the
// monotonic clock, and UTF-8 as the native text. (Files and folders, the XDG
// folder among them: file_system_posix.cc.)
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace platform {

struct KernelObject {
  enum class Kind { kMutex, kSemaphore };

  explicit KernelObject(Kind object_kind) : kind(object_kind) {}

  const Kind kind;
  std::mutex lock;
  std::condition_variable changed;
  // Mutex: the owning thread and how often it acquired the mutex.
  std::thread::id owner;
  int64_t depth = 0;
  // Semaphore.
  int32_t count = 0;
  int32_t maximum = 0;
};

void KernelObjectCloser::operator()(KernelObject* object) const { delete object; }

KernelHandle CreateKernelMutex() {
  return KernelHandle(new KernelObject(KernelObject::Kind::kMutex));
}

KernelHandle CreateKernelSemaphore(int32_t initial_count, int32_t maximum_count) {
  if (maximum_count < 1 || initial_count < 0 || initial_count > maximum_count) {
    return nullptr;
  }
  KernelHandle object(new KernelObject(KernelObject::Kind::kSemaphore));
  object->count = initial_count;
  object->maximum = maximum_count;
  return object;
}

WaitResult WaitKernelObject(KernelObject* object, uint32_t timeout_ms) {
  if (object == nullptr) return WaitResult::kFailed;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(object->lock);
  auto available = [object, self] {
    if (object->kind == KernelObject::Kind::kMutex) {
      return object->depth == 0 || object->owner == self;
    }
    return object->count > 0;
  };
  if (timeout_ms == kInfiniteWait) {
    object->changed.wait(guard, available);
  } else if (!object->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                       available)) {
    return WaitResult::kTimeout;
  }
  if (object->kind == KernelObject::Kind::kMutex) {
    object->owner = self;
    ++object->depth;
  } else {
    --object->count;
  }
  return WaitResult::kSignaled;
}

bool ReleaseKernelMutex(KernelObject* object) {
  if (object == nullptr || object->kind != KernelObject::Kind::kMutex) return false;
  // Notified under the lock: a woken waiter may destroy the object as soon
  // as it can take the lock, so nothing may touch it after the unlock.
  std::lock_guard<std::mutex> guard(object->lock);
  if (object->depth == 0 || object->owner != std::this_thread::get_id()) return false;
  if (--object->depth > 0) return true;
  object->owner = std::thread::id();
  object->changed.notify_one();
  return true;
}

bool ReleaseKernelSemaphore(KernelObject* object, int32_t count) {
  if (object == nullptr || object->kind != KernelObject::Kind::kSemaphore || count < 1) {
    return false;
  }
  // Notified under the lock (see ReleaseKernelMutex).
  std::lock_guard<std::mutex> guard(object->lock);
  if (count > object->maximum - object->count) return false;
  object->count += count;
  if (count == 1) {
    object->changed.notify_one();
  } else {
    object->changed.notify_all();
  }
  return true;
}

uint64_t MonotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u +
         static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// POSIX has no debugger output channel; standard output carries the log.
void DebuggerOutput(const char* /*text*/) {}

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

}  // namespace platform
}  // namespace nimbus
