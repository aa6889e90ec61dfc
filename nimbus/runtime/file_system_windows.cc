// Windows implementation of the default file system: Win32 handles opened
// with read, write and delete sharing, `FlushFileBuffers` for the data, and a
// write-through rename (through the flushed handle, or `MoveFileExW` with
// MOVEFILE_WRITE_THROUGH) for the replace. A writer's claim on its file is
// its open handle: `RemoveFileIfUnused` needs an open that shares nothing,
// which the system refuses while any other handle with data access is open.
#include <windows.h>

#include <climits>
#include <cstring>
#include <vector>

#include "base/no_destructor.h"
#include "nimbus/runtime/file_system.h"

namespace nimbus {
namespace {

// Other openers may read, write, delete and rename the file meanwhile: a
// handle of ours never keeps another process from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The largest piece one ReadFile or WriteFile call moves.
constexpr size_t kMaxChunk = 1u << 30;

// SetFileInformationByHandle's rename with flags (FILE_RENAME_INFO with its
// Flags member, Windows 10 1709 and later), spelled out here because older
// headers lack it.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes
  WCHAR file_name[1];
};

// Hands `source` to the storage device and renames it over `target` with
// POSIX semantics (the name is taken over even while other handles, opened
// with delete sharing, have the target open; they keep reading the earlier
// file), both through one handle opened with write access and
// FILE_FLAG_WRITE_THROUGH, so that the rename is written through before it
// returns, as MOVEFILE_WRITE_THROUGH does. Sets `*flushed` to whether the
// flush worked (nothing is renamed when it did not) and answers whether the
// rename was done; false also where the handle cannot be opened or the
// system or the volume does not offer the rename.
bool FlushAndRenameWithPosixSemantics(const NativeString& source, const NativeString& target,
                                      bool* flushed) {
  *flushed = true;
  const HANDLE handle =
      CreateFileW(source.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!FlushFileBuffers(handle)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    *flushed = false;
    return false;
  }
  const size_t name_bytes = target.size() * sizeof(WCHAR);
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + name_bytes);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, target.data(), name_bytes);
  const bool renamed = SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                                  static_cast<DWORD>(buffer.size())) != FALSE;
  CloseHandle(handle);
  return renamed;
}

class WindowsReadableFile : public ReadableFile {
 public:
  explicit WindowsReadableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsReadableFile() override { CloseHandle(handle_); }

  bool Size(uint64_t* size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handle_, &value) || value.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
  }

  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    *read = 0;
    while (*read < size) {
      const uint64_t position = offset + *read;
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      const size_t chunk = size - *read < kMaxChunk ? size - *read : kMaxChunk;
      DWORD n = 0;
      if (!ReadFile(handle_, buffer + *read, static_cast<DWORD>(chunk), &n, &at)) {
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
  // `claim` is a duplicate of `handle` that keeps the file open after `Close`.
  WindowsWritableFile(HANDLE handle, HANDLE claim) : handle_(handle), claim_(claim) {}
  ~WindowsWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    CloseHandle(claim_);
  }

  bool Append(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const size_t chunk = size < kMaxChunk ? size : kMaxChunk;
      DWORD n = 0;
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
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != FALSE;
  }

 private:
  HANDLE handle_;
  const HANDLE claim_;
};

class WindowsFileSystem : public PlatformFileSystemBase {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsReadableFile>(handle);
  }

  bool CreateFileIfMissing(const NativeString& path) override {
    const HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }

  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE claim = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &claim, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      return nullptr;
    }
    return std::make_unique<WindowsWritableFile>(handle, claim);
  }

  RenameResult RenameFile(const NativeString& source, const NativeString& target) override {
    bool flushed = true;
    if (FlushAndRenameWithPosixSemantics(source, target, &flushed)) {
      return RenameResult::kRenamed;
    }
    if (!flushed) return RenameResult::kNotFlushed;
    // Flushed, or not opened for the flush (then the system cannot do more
    // than the write-through move does).
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE
               ? RenameResult::kRenamed
               : RenameResult::kNotRenamed;
  }

  bool SyncFolder(const NativeString& /*path*/) override { return true; }

  bool RemoveFile(const NativeString& path) override {
    return DeleteFileW(path.c_str()) != FALSE;
  }

  bool RemoveFileIfUnused(const NativeString& path) override {
    // Sharing nothing: refused while any other handle with read, write or
    // delete access is open (a writer's claim), and while this one is open
    // no writer can open the file. The deletion is done through this handle,
    // so the name cannot come to mean another file in between.
    const HANDLE handle = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                    sizeof(disposition)) != FALSE;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!removed) SetLastError(error);
    return removed;
  }

  bool ListFolder(const NativeString& path, std::vector<NativeString>* names) override {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    names->clear();
    do {
      const NativeString name = entry.cFileName;
      if (name != L"." && name != L"..") names->push_back(name);
    } while (FindNextFileW(search, &entry));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete;
  }

  uint32_t CurrentProcessId() override { return GetCurrentProcessId(); }

  void SleepBeforeRetry(uint32_t milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

FileSystem& FileSystem::Default() {
  static kinly::NoDestructor<WindowsFileSystem> file_system;
  return *file_system;
}

}  // namespace nimbus
