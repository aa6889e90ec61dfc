// The interleaving explorer's half of the platform seam, linked only into its
// test-only compile of the runtime (nimbus/explore/): kernel objects and the
// monotonic clock are the explorer controller's, so that every wait, release
// and reading of time is a point the controller decides on and time is the
// run's virtual time. The rest is as on POSIX.
#include <errno.h>

#include "base/explore_hooks.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace platform {

struct KernelObject {
  explicit KernelObject(kinly::explore::SyncObject* sync_object) : object(sync_object) {}
  ~KernelObject() { kinly::explore::DeleteObject(object); }
  kinly::explore::SyncObject* const object;
};

void KernelObjectCloser::operator()(KernelObject* object) const { delete object; }

KernelHandle CreateKernelMutex() {
  return KernelHandle(new KernelObject(kinly::explore::NewMutexObject(true)));
}

KernelHandle CreateKernelSemaphore(int32_t initial_count, int32_t maximum_count) {
  if (maximum_count < 1 || initial_count < 0 || initial_count > maximum_count) {
    return nullptr;
  }
  return KernelHandle(
      new KernelObject(kinly::explore::NewSemaphoreObject(initial_count, maximum_count)));
}

WaitResult WaitKernelObject(KernelObject* object, uint32_t timeout_ms) {
  if (object == nullptr) return WaitResult::kFailed;
  switch (kinly::explore::WaitObject(object->object, timeout_ms)) {
    case kinly::explore::WaitOutcome::kSignaled:
      return WaitResult::kSignaled;
    case kinly::explore::WaitOutcome::kTimeout:
      return WaitResult::kTimeout;
    case kinly::explore::WaitOutcome::kFailed:
      break;
  }
  return WaitResult::kFailed;
}

bool ReleaseKernelMutex(KernelObject* object) {
  return object != nullptr && kinly::explore::ReleaseMutexObject(object->object);
}

bool ReleaseKernelSemaphore(KernelObject* object, int32_t count) {
  if (object == nullptr || count < 1) return false;
  return kinly::explore::ReleaseSemaphoreObject(object->object, count);
}

uint64_t MonotonicMillis() { return kinly::explore::NowMillis(); }

void DebuggerOutput(const char* /*text*/) {}

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

}  // namespace platform
}  // namespace nimbus
