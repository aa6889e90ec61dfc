#include "nimbus/runtime/mutex.h"

#include "nimbus/runtime/log.h"

#if defined(__SANITIZE_THREAD__)
#define NIMBUS_MUTEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NIMBUS_MUTEX_TSAN 1
#endif
#endif

#if defined(NIMBUS_MUTEX_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace nimbus {
namespace {

// ThreadSanitizer sees only the short inner locking of the POSIX kernel-object
// stand-in, not that the caller holds this mutex afterwards: without these
// annotations its lock-order (deadlock) detection and its double-lock and
// wrong-unlock checks would be blind to every `Mutex`. They tell it when the
// mutex is taken and given back, exactly as its own pthread interceptors do.
#if defined(NIMBUS_MUTEX_TSAN)
void AnnounceCreate(void* mutex, bool recursive) {
  __tsan_mutex_create(mutex, recursive ? __tsan_mutex_write_reentrant : 0);
}
void AnnounceDestroy(void* mutex) { __tsan_mutex_destroy(mutex, 0); }
void AnnounceBeforeLock(void* mutex) { __tsan_mutex_pre_lock(mutex, 0); }
void AnnounceLocked(void* mutex) { __tsan_mutex_post_lock(mutex, 0, 0); }
void AnnounceBeforeUnlock(void* mutex) { __tsan_mutex_pre_unlock(mutex, 0); }
void AnnounceUnlocked(void* mutex) { __tsan_mutex_post_unlock(mutex, 0); }
#else
void AnnounceCreate(void*, bool) {}
void AnnounceDestroy(void*) {}
void AnnounceBeforeLock(void*) {}
void AnnounceLocked(void*) {}
void AnnounceBeforeUnlock(void*) {}
void AnnounceUnlocked(void*) {}
#endif

}  // namespace

Mutex::Mutex(Mode mode)
    : handle_((mode & kModeRecursive) ? platform::CreateKernelMutex()
                                      : platform::CreateKernelSemaphore(1, 1)),
      mode_(mode) {
  AnnounceCreate(this, (mode & kModeRecursive) != 0);
}

Mutex::~Mutex() { AnnounceDestroy(this); }

void Mutex::Lock() {
  AnnounceBeforeLock(this);
  if (platform::WaitKernelObject(handle_.get(), platform::kInfiniteWait) !=
      platform::WaitResult::kSignaled) {
    // Not acquired: the sanitizer's books are closed again as if it had been
    // taken and given back at once.
    AnnounceLocked(this);
    AnnounceBeforeUnlock(this);
    AnnounceUnlocked(this);
    // The text is the Win32 source form of `ret == WAIT_OBJECT_0`.
    LogAssert("ret == ((((DWORD )0x00000000L) ) + 0 )");
    return;
  }
  AnnounceLocked(this);
}

void Mutex::Unlock() {
  AnnounceBeforeUnlock(this);
  if (mode_ & kModeRecursive) {
    platform::ReleaseKernelMutex(handle_.get());
  } else {
    platform::ReleaseKernelSemaphore(handle_.get(), 1);
  }
  AnnounceUnlocked(this);
}

}  // namespace nimbus
