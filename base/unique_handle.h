// Owners of Win32 handles (Windows only): each closes its handle when it is
// destroyed or reset, so that no path, error paths included, leaks one.
//
//   kinly::UniqueHandle file(CreateFileW(...));
//   if (!file.IsValid()) return false;  // GetLastError() is CreateFileW's
//   ...
//   kinly::UniqueFindHandle search(FindFirstFileW(...));
//
// Closing keeps the thread's last-error code: an owner that goes out of scope
// on a failure path leaves the failed call's code for the caller to read.
// `Close` is for callers that report whether the close itself worked.
//
// Thread safety: none; an owner belongs to one thread at a time.

#ifndef BASE_UNIQUE_HANDLE_H_
#define BASE_UNIQUE_HANDLE_H_

#include <windows.h>

namespace kinly {

template <typename Traits>
class UniqueWin32Handle {
 public:
  UniqueWin32Handle() = default;
  explicit UniqueWin32Handle(HANDLE handle) : handle_(handle) {}
  ~UniqueWin32Handle() { Reset(); }
  UniqueWin32Handle(UniqueWin32Handle&& other) noexcept : handle_(other.Release()) {}
  UniqueWin32Handle& operator=(UniqueWin32Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueWin32Handle(const UniqueWin32Handle&) = delete;
  UniqueWin32Handle& operator=(const UniqueWin32Handle&) = delete;

  HANDLE Get() const { return handle_; }
  // Both null and INVALID_HANDLE_VALUE count as empty, since Win32 calls
  // report failure with either.
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Gives up ownership without closing.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes the handle (if any) and becomes empty; the last-error code stays.
  void Reset() {
    if (IsValid()) {
      const DWORD error = GetLastError();
      Traits::Close(handle_);
      SetLastError(error);
    }
    handle_ = nullptr;
  }
  // Closes the handle and becomes empty; true when the system closed it
  // (false for an empty owner, with the last error of the failed close
  // otherwise).
  bool Close() {
    if (!IsValid()) return false;
    return Traits::Close(Release());
  }

 private:
  HANDLE handle_ = nullptr;
};

struct KernelHandleTraits {
  static bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};
struct FindHandleTraits {
  static bool Close(HANDLE handle) { return FindClose(handle) != FALSE; }
};

// A kernel object, file, pipe, process or thread handle (CloseHandle).
using UniqueHandle = UniqueWin32Handle<KernelHandleTraits>;
// A FindFirstFileW search (FindClose).
using UniqueFindHandle = UniqueWin32Handle<FindHandleTraits>;

}  // namespace kinly

#endif  // BASE_UNIQUE_HANDLE_H_
