// Windows implementation of the platform seam: kernel mutexes and semaphores,
// the tick counter, the debugger and the last error code. Text crosses this
// edge as UTF-16. (Files and folders: file_system_windows.cc.)
#include <windows.h>

#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace platform {
namespace {

// A kernel object is the Win32 handle itself.
HANDLE ToHandle(KernelObject* object) { return reinterpret_cast<HANDLE>(object); }
KernelObject* FromHandle(HANDLE handle) { return reinterpret_cast<KernelObject*>(handle); }

}  // namespace

void KernelObjectCloser::operator()(KernelObject* object) const {
  if (object != nullptr) CloseHandle(ToHandle(object));
}

KernelHandle CreateKernelMutex() {
  return KernelHandle(FromHandle(CreateMutexW(nullptr, FALSE, nullptr)));
}

KernelHandle CreateKernelSemaphore(int32_t initial_count, int32_t maximum_count) {
  return KernelHandle(
      FromHandle(CreateSemaphoreW(nullptr, initial_count, maximum_count, nullptr)));
}

WaitResult WaitKernelObject(KernelObject* object, uint32_t timeout_ms) {
  switch (WaitForSingleObject(ToHandle(object), timeout_ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignaled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    default:
      // WAIT_FAILED, and WAIT_ABANDONED: the mutex was acquired, but from a
      // thread that ended while holding it, so what it guarded may be broken.
      return WaitResult::kFailed;
  }
}

bool ReleaseKernelMutex(KernelObject* object) {
  return ReleaseMutex(ToHandle(object)) != FALSE;
}

bool ReleaseKernelSemaphore(KernelObject* object, int32_t count) {
  return ReleaseSemaphore(ToHandle(object), count, nullptr) != FALSE;
}

uint64_t MonotonicMillis() { return GetTickCount64(); }

void DebuggerOutput(const char* text) { OutputDebugStringA(text); }

uint32_t LastErrorCode() { return GetLastError(); }

}  // namespace platform
}  // namespace nimbus
