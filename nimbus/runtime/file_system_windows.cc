// Windows implementation of the default file system: Win32 handles opened
// with read, write and delete sharing, `FlushFileBuffers` for the data, and a
// write-through rename (through the flushed handle, or `MoveFileExW` with
// MOVEFILE_WRITE_THROUGH) for the replace. A writer's claim on its file is
// its open handle: `RemoveFileIfUnused` needs an open that shares nothing,
// which the system refuses while any other handle with data access is open.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/no_destructor.h"
#include "base/std_mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_handle.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/io_loops.h"

namespace nimbus {
namespace {

using kinly::UniqueFindHandle;
using kinly::UniqueHandle;

// Other openers may read, write, delete and rename the file meanwhile: a
// handle of ours never keeps another process from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The largest piece one ReadFile or WriteFile call moves.
constexpr size_t kMaxChunk = 1u << 30;

DWORD Chunk(size_t want) { return static_cast<DWORD>(want < kMaxChunk ? want : kMaxChunk); }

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
bool FlushAndRenameWithPosixSemantics(HANDLE file, const NativeString& target, bool* flushed) {
  *flushed = true;
  if (!FlushFileBuffers(file)) {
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
  return SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

// The claims of this process's writers: the path each writer opened and the
// handle that holds its claim. A writer's handle shares no write access, so
// that no other writer can open (and empty) the file; the replace of a
// claimed file therefore goes through that very handle.
class Claims {
 public:
  void Add(const NativeString& path, HANDLE handle) {
    kinly::StdMutexLock lock(mutex_);
    handles_[path] = handle;
  }
  void Remove(const NativeString& path, HANDLE handle) {
    kinly::StdMutexLock lock(mutex_);
    const auto it = handles_.find(path);
    if (it != handles_.end() && it->second == handle) handles_.erase(it);
  }
  // A handle of its own to the claimed file at `path` (invalid: none).
  UniqueHandle Duplicate(const NativeString& path) {
    kinly::StdMutexLock lock(mutex_);
    const auto it = handles_.find(path);
    HANDLE copy = nullptr;
    if (it == handles_.end() || !DuplicateHandle(GetCurrentProcess(), it->second,
                                                 GetCurrentProcess(), &copy, 0, FALSE,
                                                 DUPLICATE_SAME_ACCESS)) {
      return UniqueHandle();
    }
    return UniqueHandle(copy);
  }

 private:
  kinly::StdMutex mutex_;
  std::map<NativeString, HANDLE> handles_ GUARDED_BY(mutex_);
};

Claims& ProcessClaims() {
  static kinly::NoDestructor<Claims> claims;
  return *claims;
}

class WindowsReadableFile : public ReadableFile {
 public:
  explicit WindowsReadableFile(UniqueHandle file) : file_(std::move(file)) {}

  bool Size(uint64_t* size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file_.Get(), &value) || value.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
  }

  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    return ReadUntilFullOrEnd(size, read, [&](size_t done, size_t want, size_t* got) {
      const uint64_t position = offset + done;
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD n = 0;
      const bool ok = ReadFile(file_.Get(), buffer + done, Chunk(want), &n, &at) != FALSE;
      *got = n;
      // Reading at or past the end fails with ERROR_HANDLE_EOF: the end.
      return ok || GetLastError() == ERROR_HANDLE_EOF;
    });
  }

 private:
  const UniqueHandle file_;
};

class WindowsWritableFile : public WritableFile {
 public:
  // `claim` is a duplicate of `file` that keeps the file open after `Close`;
  // it is registered under `path` while this object lives.
  WindowsWritableFile(NativeString path, UniqueHandle file, UniqueHandle claim)
      : path_(std::move(path)), file_(std::move(file)), claim_(std::move(claim)) {
    ProcessClaims().Add(path_, claim_.Get());
  }
  ~WindowsWritableFile() override { ProcessClaims().Remove(path_, claim_.Get()); }

  bool Append(const void* data, size_t size) override {
    return WriteAll(static_cast<const uint8_t*>(data), size,
                    [&](const uint8_t* from, size_t want, size_t* wrote) {
                      DWORD n = 0;
                      const bool ok =
                          WriteFile(file_.Get(), from, Chunk(want), &n, nullptr) != FALSE;
                      *wrote = n;
                      return ok;
                    });
  }

  bool Sync() override { return FlushFileBuffers(file_.Get()) != FALSE; }

  bool Close() override { return file_.Close(); }

 private:
  const NativeString path_;
  UniqueHandle file_;
  const UniqueHandle claim_;
};

// The local application-data folder, once found; never freed, so that it
// stays valid for threads still running at exit.
SRWLOCK g_local_app_data_lock = SRWLOCK_INIT;
const std::wstring* g_local_app_data = nullptr;

class WindowsFileSystem : public FileSystem {
 public:
  int32_t LocalAppDataFolder(NativeString* path) override {
    // Asked once per process: every new app asks for it, the known-folder
    // query costs as much as the rest of the heartbeat set-up (under Wine),
    // and the folder does not move while the program runs. A failure is not
    // kept.
    AcquireSRWLockExclusive(&g_local_app_data_lock);
    HRESULT result = S_OK;
    if (g_local_app_data == nullptr) {
      PWSTR folder = nullptr;
      result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
      if (SUCCEEDED(result)) {
        g_local_app_data = new std::wstring(folder != nullptr ? folder : L"");
      }
      // The buffer is freed on failure too.
      CoTaskMemFree(folder);
    }
    if (g_local_app_data != nullptr) *path = *g_local_app_data;
    ReleaseSRWLockExclusive(&g_local_app_data_lock);
    return SUCCEEDED(result) ? 0 : static_cast<int32_t>(result);
  }

  platform::CreateDirectoryResult CreateFolder(const NativeString& path) override {
    if (CreateDirectoryW(path.c_str(), nullptr)) return platform::CreateDirectoryResult::kCreated;
    return GetLastError() == ERROR_ALREADY_EXISTS ? platform::CreateDirectoryResult::kAlreadyExists
                                                  : platform::CreateDirectoryResult::kFailed;
  }

  platform::PathKind GetPathKind(const NativeString& path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return platform::PathKind::kUnknown;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? platform::PathKind::kDirectory
                                                   : platform::PathKind::kOther;
  }

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return nullptr;
    return std::make_unique<WindowsReadableFile>(std::move(file));
  }

  bool CreateFileIfMissing(const NativeString& path) override {
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsValid();
  }

  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    // Without write sharing: another writer's open fails while this claim
    // lasts instead of emptying the file. With delete access and written
    // through, for the replace (RenameFile) through the claim.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file.IsValid()) return nullptr;
    HANDLE claim = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file.Get(), GetCurrentProcess(), &claim, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    return std::make_unique<WindowsWritableFile>(path, std::move(file), UniqueHandle(claim));
  }

  RenameResult RenameFile(const NativeString& source, const NativeString& target) override {
    bool flushed = true;
    // A file this process's writer claims is renamed through its claim (no
    // other handle may write to it); any other file through one opened here.
    UniqueHandle file = ProcessClaims().Duplicate(source);
    if (!file.IsValid()) {
      file = UniqueHandle(CreateFileW(source.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE,
                                      kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    }
    if (file.IsValid() && FlushAndRenameWithPosixSemantics(file.Get(), target, &flushed)) {
      return RenameResult::kRenamed;
    }
    file.Reset();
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
    const UniqueHandle file(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    if (!file.IsValid()) return false;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != FALSE;
  }

  bool ListFolder(const NativeString& path, std::vector<NativeString>* names) override {
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle search(FindFirstFileW((path + L"\\*").c_str(), &entry));
    if (!search.IsValid()) return false;
    names->clear();
    do {
      const NativeString name = entry.cFileName;
      if (name != L"." && name != L"..") names->push_back(name);
    } while (FindNextFileW(search.Get(), &entry));
    return GetLastError() == ERROR_NO_MORE_FILES;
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
