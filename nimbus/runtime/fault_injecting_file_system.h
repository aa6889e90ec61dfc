// Test helper: a file system that forwards to another one (the operating
// system's by default) and fails chosen calls on purpose, so that a test can
// show how code above the seam answers a full disk, a device error, a file
// held open by someone else, or a folder it may not write to.
//
// A fault makes the next `count` calls of one operation fail (kForever: every
// call until `Heal`). A failing open or replace does not reach the real file
// system; a failing append writes nothing, except that with a space limit it
// writes what still fits first, as a full disk does. kFlushBeforeRename makes
// a replace answer RenameResult::kNotFlushed without renaming (recorded as
// "replace failed (not flushed)"), as the Windows replace does when its flush
// fails. Every call is recorded in
// order (see `calls`) and waits before a retry are recorded instead of slept.
// `SetLocalAppDataFolder` routes the application-data folder to a test folder.
//
// All calls may be made from any thread.
#ifndef NIMBUS_RUNTIME_FAULT_INJECTING_FILE_SYSTEM_H_
#define NIMBUS_RUNTIME_FAULT_INJECTING_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {

class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  enum class Operation {
    kLocalAppDataFolder,
    kCreateFolder,
    kOpenForReading,
    kSize,
    kRead,
    kCreateFileIfMissing,
    kOpenForWriting,
    kAppend,
    kSync,
    kClose,
    kRenameFile,
    kFlushBeforeRename,
    kSyncFolder,
    kRemoveFile,
    kRemoveFileIfUnused,
    kListFolder,
  };
  static constexpr int kForever = -1;

  explicit FaultInjectingFileSystem(FileSystem& target = FileSystem::Default());

  // The next `count` calls of `operation` fail (kForever: all of them).
  void Fail(Operation operation, int count = kForever);
  // Appends stop once `bytes` more have been written in total: the append
  // that reaches the limit writes what fits and fails.
  void LimitSpace(uint64_t bytes);
  // Removes every fault and the space limit.
  void Heal();

  // Answers `folder` as the local application-data folder (empty: ask the
  // wrapped file system again).
  void SetLocalAppDataFolder(const NativeString& folder);

  // The names of the calls made so far, in order ("open-for-writing",
  // "append", "sync", ...); a failed call's name ends in " failed".
  std::vector<std::string> calls() const;
  void ClearCalls();
  // The waits asked for, in milliseconds, in order.
  std::vector<uint32_t> sleeps() const;

  int32_t LocalAppDataFolder(NativeString* path) override;
  platform::CreateDirectoryResult CreateFolder(const NativeString& path) override;
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override;
  bool CreateFileIfMissing(const NativeString& path) override;
  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override;
  RenameResult RenameFile(const NativeString& source, const NativeString& target) override;
  bool SyncFolder(const NativeString& path) override;
  bool RemoveFile(const NativeString& path) override;
  bool RemoveFileIfUnused(const NativeString& path) override;
  bool ListFolder(const NativeString& path, std::vector<NativeString>* names) override;
  void SleepBeforeRetry(uint32_t milliseconds) override;

  // Used by the files this file system hands out. Records the call and
  // answers whether it is to fail.
  bool ShouldFail(Operation operation);
  // Answers whether a fault of `operation` is due and, if so, takes it and
  // adds `note` to the last recorded call instead of recording a call.
  bool ShouldFailWithin(Operation operation, const char* note);
  // How many of `size` bytes an append may write (all without a limit).
  uint64_t TakeSpace(uint64_t size);

 private:
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  std::map<Operation, int> faults_;
  bool space_limited_ = false;
  uint64_t space_left_ = 0;
  NativeString folder_;
  std::vector<std::string> calls_;
  std::vector<uint32_t> sleeps_;
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_FAULT_INJECTING_FILE_SYSTEM_H_
