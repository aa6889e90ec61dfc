/*
 * Locks through one kernel object: a mutex in recursive mode, otherwise a semaphore with initial
 * and maximum count 1. A failed wait only logs an assertion, so Lock returns without the lock if
 * the log callback returns.
 */
#include "nimbus/app/runtime/mutex.h"

#include "nimbus/app/runtime/log.h"

namespace nimbus {

Mutex::Mutex(Mode mode)
    : handle_((mode & kModeRecursive) ? platform::CreateKernelMutex()
                                      : platform::CreateKernelSemaphore(1, 1)),
      mode_(mode) {}

Mutex::~Mutex() = default;

void Mutex::Lock() {
  if (platform::WaitKernelObject(handle_.get(), platform::kInfiniteWait) !=
      platform::WaitResult::kSignaled) {
    // The text is the Win32 source form of `ret == WAIT_OBJECT_0`.
    LogAssert("ret == ((((DWORD )0x00000000L) ) + 0 )");
  }
}

void Mutex::Unlock() {
  // Must test the same bit as the constructor.
  if (mode_ & kModeRecursive) {
    platform::ReleaseKernelMutex(handle_.get());
  } else {
    platform::ReleaseKernelSemaphore(handle_.get(), 1);
  }
}

}  // namespace nimbus
