// Windows implementation of the platform seam: kernel mutexes and semaphores,
// the tick counter, the debugger, the known local application-data folder and
// Win32 `W` file calls. Text crosses this edge as UTF-16.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace platform {
namespace {

// The local application-data folder, once found; never freed, so that it
// stays valid for threads still running at exit.
SRWLOCK g_local_app_data_lock = SRWLOCK_INIT;
const std::wstring* g_local_app_data = nullptr;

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

int32_t LocalAppDataFolder(NativeString* path) {
  // Asked once per process: every new app asks for it, the known-folder
  // query costs as much as the rest of the heartbeat set-up (under Wine), and
  // the folder does not move while the program runs. A failure is not kept.
  AcquireSRWLockExclusive(&g_local_app_data_lock);
  HRESULT result = S_OK;
  if (g_local_app_data == nullptr) {
    PWSTR folder = nullptr;
    result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    if (SUCCEEDED(result)) g_local_app_data = new std::wstring(folder != nullptr ? folder : L"");
    // The buffer is freed on failure too.
    CoTaskMemFree(folder);
  }
  if (g_local_app_data != nullptr) *path = *g_local_app_data;
  ReleaseSRWLockExclusive(&g_local_app_data_lock);
  return SUCCEEDED(result) ? 0 : static_cast<int32_t>(result);
}

CreateDirectoryResult CreateDirectoryAt(const NativeString& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return CreateDirectoryResult::kCreated;
  return GetLastError() == ERROR_ALREADY_EXISTS ? CreateDirectoryResult::kAlreadyExists
                                                : CreateDirectoryResult::kFailed;
}

PathKind GetPathKind(const NativeString& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kUnknown;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kOther;
}

uint32_t LastErrorCode() { return GetLastError(); }

}  // namespace platform
}  // namespace nimbus
