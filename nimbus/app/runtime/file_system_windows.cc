// Windows implementation of the default file system: Win32 handles opened
// with read, write and delete sharing, `FlushFileBuffers` for the data and a
// write-through `MoveFileExW` for the replace.
#include <windows.h>

#include <climits>

#include "nimbus/app/runtime/file_system.h"

namespace nimbus {
namespace {

// Other openers may read, write, delete and rename the file meanwhile: a
// handle of ours never keeps another process from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The largest piece one ReadFile or WriteFile call moves.
constexpr size_t kMaxChunk = 1u << 30;

// Owns its handle from construction to destruction. There is no closed state to test for, because
// OpenForReading builds one only around a handle that opened.
class WindowsReadableFile : public ReadableFile {
 public:
  explicit WindowsReadableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsReadableFile() override { CloseHandle(handle_); }

  bool Size(uint64_t* size) override {
    LARGE_INTEGER value;
    // QuadPart is signed, so a negative value is refused before the cast could turn it into a huge
    // size.
    if (!GetFileSizeEx(handle_, &value) || value.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
  }

  // Loops until `size` bytes have arrived or the file ends, so a true result with a short `*read`
  // means end of file. With a 10-byte file, offset 6 and size 8, the first pass moves 4 bytes, the
  // next starts at 10 and finds the end, and the result is true with `*read` at 4.
  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    *read = 0;
    while (*read < size) {
      const uint64_t position = offset + *read;
      // The handle is opened without FILE_FLAG_OVERLAPPED, so the call still blocks; the structure
      // only supplies the position. The 64-bit position is split in two: 0x100000005 becomes
      // Offset 5 and OffsetHigh 1.
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      // The cap keeps the cast to the 32-bit DWORD lossless when size_t is wider.
      const size_t chunk = size - *read < kMaxChunk ? size - *read : kMaxChunk;
      DWORD n = 0;
      if (!ReadFile(handle_, buffer + *read, static_cast<DWORD>(chunk), &n, &at)) {
        // When a position is given, a read starting at or past the end fails with this code
        // instead of succeeding with zero bytes. It is the normal end of the loop, not an error.
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return false;
      }
      if (n == 0) break;
      *read += n;
    }
    return true;
  }

 private:
  const HANDLE handle_;
};

class WindowsWritableFile : public WritableFile {
 public:
  explicit WindowsWritableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  bool Append(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const size_t chunk = size < kMaxChunk ? size : kMaxChunk;
      DWORD n = 0;
      // No position is passed, so each write continues where the handle's file pointer stands. A
      // write of zero bytes counts as failure, since the loop would otherwise never advance.
      if (!WriteFile(handle_, bytes, static_cast<DWORD>(chunk), &n, nullptr) || n == 0) {
        return false;
      }
      bytes += n;
      size -= n;
    }
    return true;
  }

  bool Sync() override { return FlushFileBuffers(handle_) != FALSE; }

  bool Close() override {
    const HANDLE handle = handle_;
    // Cleared before the close, so that the destructor does not close the same handle value again,
    // even when CloseHandle reports failure.
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != FALSE;
  }

 private:
  HANDLE handle_;
};

class WindowsFileSystem : public FileSystem {
 public:
  // Goes through the platform layer, so a replacement installed with
  // SetLocalAppDataFolderForTesting takes effect here too.
  int32_t LocalAppDataFolder(NativeString* path) override {
    return platform::LocalAppDataFolder(path);
  }
  platform::CreateDirectoryResult CreateFolder(const NativeString& path) override {
    return platform::CreateDirectoryAt(path);
  }
  platform::PathKind GetPathKind(const NativeString& path) override {
    return platform::GetPathKind(path);
  }

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsReadableFile>(handle);
  }

  // OPEN_ALWAYS opens an existing file without truncating it, so the result is true both for a new
  // file and for one already there, whose content stays.
  bool CreateFileIfMissing(const NativeString& path) override {
    const HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }

  // CREATE_ALWAYS empties an existing file at once, before the first Append. To keep the old
  // content until the new is complete, write to another path and then call ReplaceFile.
  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsWritableFile>(handle);
  }

  // Copying is not allowed by the flags, so a move to another volume fails.
  bool ReplaceFile(const NativeString& source, const NativeString& target) override {
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }

  bool SyncFolder(const NativeString& /*path*/) override { return true; }

  bool RemoveFile(const NativeString& path) override {
    return DeleteFileW(path.c_str()) != FALSE;
  }

  void SleepBeforeRetry(uint32_t milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

FileSystem& FileSystem::Default() {
  // Created on first use, which C++ makes thread-safe, and never deleted, so it stays usable while
  // other static objects are destroyed at exit.
  static FileSystem* const file_system = new WindowsFileSystem();
  return *file_system;
}

}  // namespace nimbus
