// The platform seam of the Nimbus runtime.
//
// Portable runtime code reaches the operating system only through the calls
// declared here and through the file system seam (file_system.h), the one way
// to files and folders. Each has a Windows implementation
// (platform_windows.cc: kernel objects, the tick counter, the debugger) and a
// POSIX implementation (platform_posix.cc), chosen by CMake. Nothing here
// includes a system header, so callers stay portable.
//
// Native text is UTF-16 (`wchar_t`) on Windows and UTF-8 (`char`) on POSIX;
// `NativeString` names it. Everything above the seam is UTF-8.
//
// Code that reads the application-data folder goes through a `FileSystem`,
// so a test redirects it by handing in its own.
#ifndef NIMBUS_RUNTIME_PLATFORM_H_
#define NIMBUS_RUNTIME_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nimbus {
namespace platform {

#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

// The longest name of one file or folder (one path component), in native
// units: UTF-16 units on Windows, bytes on POSIX.
constexpr size_t kMaxFileNameLength = 255;
// Whether file names refuse the control characters 1 to 31 (Windows does;
// POSIX takes them).
#if defined(_WIN32)
constexpr bool kFileNamesRefuseControlCharacters = true;
#else
constexpr bool kFileNamesRefuseControlCharacters = false;
#endif

// ---------------------------------------------------------------------------
// Kernel objects: a recursive mutex and a counting semaphore.
//
// A kernel object is opaque; on Windows it is the kernel handle itself. All
// calls are safe from any thread. A null object makes every wait fail and
// every release a no-op, like a kernel handle whose creation failed.
struct KernelObject;

// Deletes a kernel object (closes the handle).
struct KernelObjectCloser {
  void operator()(KernelObject* object) const;
};

// Move-only owner of a kernel object.
using KernelHandle = std::unique_ptr<KernelObject, KernelObjectCloser>;

// Creates an unnamed mutex, not owned. The thread that acquires it may acquire
// it again and must release it as often; only the owner can release it.
// Returns null on failure.
KernelHandle CreateKernelMutex();

// Creates an unnamed semaphore with `initial_count` and `maximum_count`.
// Returns null when the counts are invalid (initial below 0 or above the
// maximum, maximum below 1) or creation fails.
KernelHandle CreateKernelSemaphore(int32_t initial_count, int32_t maximum_count);

// Wait without a time limit.
constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;
// The longest finite wait `WaitKernelObject` accepts.
constexpr uint32_t kMaxFiniteWait = 0xFFFFFFFEu;

enum class WaitResult {
  kSignaled,  // the mutex was acquired or the semaphore count taken
  kTimeout,   // the time ran out first
  kFailed,    // the object is invalid
};

// Waits on a mutex (acquire) or a semaphore (take one count) for at most
// `timeout_ms` milliseconds (`kInfiniteWait`: no limit; 0: do not block).
WaitResult WaitKernelObject(KernelObject* object, uint32_t timeout_ms);

// Releases a mutex held by the calling thread. False when the caller does not
// own it or the object is invalid.
bool ReleaseKernelMutex(KernelObject* object);

// Adds `count` to a semaphore. False (and no change) when the maximum would be
// exceeded or the object is invalid.
bool ReleaseKernelSemaphore(KernelObject* object, int32_t count);

// ---------------------------------------------------------------------------
// Time.

// Milliseconds of a monotonic 64-bit clock (on Windows `GetTickCount64`).
uint64_t MonotonicMillis();

// ---------------------------------------------------------------------------
// Output.

// Writes one line for an attached debugger (`OutputDebugStringA` on Windows;
// nothing on POSIX, which has no such channel). `text` is UTF-8, no line feed
// is added.
void DebuggerOutput(const char* text);

// ---------------------------------------------------------------------------
// Answers of the folder calls of the file system seam (file_system.h, the one
// way to the disk).

enum class CreateDirectoryResult {
  kCreated,
  kAlreadyExists,  // something (a directory or not) exists at the path
  kFailed,
};

enum class PathKind {
  kUnknown,  // the attributes could not be read (also: nothing there)
  kDirectory,
  kOther,
};

// The calling thread's last system error code (`GetLastError`; errno on
// POSIX), as an unsigned decimal-printable number.
uint32_t LastErrorCode();

}  // namespace platform
}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_PLATFORM_H_
