// Test helpers: run a program as a child process and collect what it wrote,
// and small path helpers. Used by the host shell's tests (Windows only).

#ifndef RUNNER_CHILD_PROCESS_TEST_UTIL_H_
#define RUNNER_CHILD_PROCESS_TEST_UTIL_H_

#include <windows.h>

#include <string>

namespace runner_test {

// Move-only owner of a kernel handle.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset() {
    if (IsValid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct ChildResult {
  bool started = false;   // CreateProcessW succeeded
  bool finished = false;  // ended before the safety limit
  DWORD exit_code = 0;
  std::string output;     // standard output
  std::string errors;     // standard error
};

// Runs `command_line` (program path first, quoted as needed) in
// `working_directory` (empty: the current one), with the parent's environment,
// and waits for it to end. A child still running after a generous safety limit
// is ended and reported as not finished; the limit guards against hangs only.
ChildResult RunChild(const std::wstring& command_line,
                     const std::wstring& working_directory = std::wstring());

// The directory of the running executable, without a trailing separator.
std::wstring ExecutableDirectory();

// A new, empty directory under the temporary folder.
std::wstring MakeTemporaryDirectory();

// Deletes `directory` and everything below it; ignores failures.
void RemoveDirectoryTree(const std::wstring& directory);

// Copies `source` (a file or a directory tree) to `target`. Returns false on
// the first failure.
bool CopyTree(const std::wstring& source, const std::wstring& target);

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);

// Writes `contents` to `path`, replacing it. Returns false on failure.
bool WriteFileBytes(const std::wstring& path, const std::string& contents);

// Sets (or with `value` null deletes) a DWORD value under HKEY_CURRENT_USER
// and restores the previous state when destroyed.
class ScopedUserDwordValue {
 public:
  ScopedUserDwordValue(const wchar_t* key, const wchar_t* name);
  ~ScopedUserDwordValue();
  ScopedUserDwordValue(const ScopedUserDwordValue&) = delete;
  ScopedUserDwordValue& operator=(const ScopedUserDwordValue&) = delete;

  // Returns false when the registry refused the change.
  bool Set(const DWORD* value);

 private:
  std::wstring key_;
  std::wstring name_;
  bool had_value_ = false;
  DWORD original_ = 0;
};

}  // namespace runner_test

#endif  // RUNNER_CHILD_PROCESS_TEST_UTIL_H_
