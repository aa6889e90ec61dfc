/*
 * Puts a decision point in front of each overridden file operation: `ShouldFail` records the call
 * and uses up a pending fault, and the real target is normally reached only when it answers false.
 * Opened files are wrapped, so their later reads, appends, syncs and closes consult the same
 * faults, space budget and call list as the file system itself. That shared state sits behind one
 * non-recursive mutex, which is released before a call is forwarded. `GetPathKind` and
 * `CurrentProcessId` are not overridden, so they pass through unrecorded.
 */
#include "nimbus/runtime/fault_injecting_file_system.h"

#include <utility>

namespace nimbus {
namespace {

using Operation = FaultInjectingFileSystem::Operation;

// These strings are what tests compare against in `calls()`, so changing one changes visible
// results. The switch has no default, which lets a compiler warn when a new enumerator lacks a
// name.
const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kLocalAppDataFolder: return "local-app-data-folder";
    case Operation::kCreateFolder: return "create-folder";
    case Operation::kOpenForReading: return "open-for-reading";
    case Operation::kSize: return "size";
    case Operation::kRead: return "read";
    case Operation::kCreateFileIfMissing: return "create-file-if-missing";
    case Operation::kOpenForWriting: return "open-for-writing";
    case Operation::kAppend: return "append";
    case Operation::kSync: return "sync";
    case Operation::kClose: return "close";
    case Operation::kRenameFile: return "replace";
    // `RenameFile` takes this fault through `ShouldFailWithin`, which adds a note to the "replace"
    // entry, so this name does not show up for a rename.
    case Operation::kFlushBeforeRename: return "flush-before-replace";
    case Operation::kSyncFolder: return "sync-folder";
    case Operation::kRemoveFile: return "remove";
    case Operation::kRemoveFileIfUnused: return "remove-if-unused";
    case Operation::kListFolder: return "list-folder";
  }
  return "?";
}

// Keeps a reference to the file system that opened it, which must therefore outlive the file.
class FaultyReadableFile : public ReadableFile {
 public:
  FaultyReadableFile(std::unique_ptr<ReadableFile> file, FaultInjectingFileSystem& owner)
      : file_(std::move(file)), owner_(owner) {}

  bool Size(uint64_t* size) override {
    if (owner_.ShouldFail(Operation::kSize)) return false;
    return file_->Size(size);
  }
  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    // The injected failure still fills part of the buffer: a 4096-byte request reads at most 2048
    // bytes and then answers false, with `*read` set by the wrapped file. Callers are thus tested
    // against partial data, not just an untouched buffer.
    if (owner_.ShouldFail(Operation::kRead)) {
      // A device error part of the way through.
      file_->Read(offset, size / 2, buffer, read);
      return false;
    }
    return file_->Read(offset, size, buffer, read);
  }

 private:
  std::unique_ptr<ReadableFile> file_;
  FaultInjectingFileSystem& owner_;
};

// Owns the wrapped file until its own destruction, so the claim on the file outlasts `Close`, as
// `WritableFile` requires. The file system is borrowed and must outlive it.
class FaultyWritableFile : public WritableFile {
 public:
  FaultyWritableFile(std::unique_ptr<WritableFile> file, FaultInjectingFileSystem& owner)
      : file_(std::move(file)), owner_(owner) {}

  bool Append(const void* data, size_t size) override {
    if (owner_.ShouldFail(Operation::kAppend)) return false;
    // With 10 bytes left, a 6-byte append succeeds and leaves 4; the next 6-byte append writes 4
    // and answers false. Once nothing is left, the wrapped file is not called at all.
    const uint64_t allowed = owner_.TakeSpace(size);
    if (allowed > 0 && !file_->Append(data, static_cast<size_t>(allowed))) return false;
    return allowed == size;
  }
  bool Sync() override {
    if (owner_.ShouldFail(Operation::kSync)) return false;
    return file_->Sync();
  }
  bool Close() override {
    // The file is closed either way, as a failing close does.
    const bool closed = file_->Close();
    // `ShouldFail` stands first so that the close is recorded and its fault used up even when the
    // real close failed.
    return !owner_.ShouldFail(Operation::kClose) && closed;
  }

 private:
  std::unique_ptr<WritableFile> file_;
  FaultInjectingFileSystem& owner_;
};

}  // namespace

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& target)
    : FileSystemWrapper(target) {}

// Replaces whatever count was still pending for the operation; counts do not add up.
void FaultInjectingFileSystem::Fail(Operation operation, int count) {
  MutexLock lock(mutex_);
  faults_[operation] = count;
}

// The budget is shared by all files opened through this object, and removing a file gives nothing
// back.
void FaultInjectingFileSystem::LimitSpace(uint64_t bytes) {
  MutexLock lock(mutex_);
  space_limited_ = true;
  space_left_ = bytes;
}

// Leaves the recorded calls, the sleeps and the chosen folder as they are.
void FaultInjectingFileSystem::Heal() {
  MutexLock lock(mutex_);
  faults_.clear();
  space_limited_ = false;
}

void FaultInjectingFileSystem::SetLocalAppDataFolder(const NativeString& folder) {
  MutexLock lock(mutex_);
  folder_ = folder;
}

std::vector<std::string> FaultInjectingFileSystem::calls() const {
  MutexLock lock(mutex_);
  return calls_;
}

void FaultInjectingFileSystem::ClearCalls() {
  MutexLock lock(mutex_);
  calls_.clear();
  sleeps_.clear();
}

std::vector<uint32_t> FaultInjectingFileSystem::sleeps() const {
  MutexLock lock(mutex_);
  return sleeps_;
}

bool FaultInjectingFileSystem::ShouldFail(Operation operation) {
  MutexLock lock(mutex_);
  bool fail = false;
  auto fault = faults_.find(operation);
  if (fault != faults_.end()) {
    fail = true;
    // A count of 2 drops to 1 on the first call and to 0 on the second, where the entry is erased,
    // so the third call goes through. `kForever` is never decremented.
    if (fault->second != kForever && --fault->second == 0) faults_.erase(fault);
  }
  // Recorded before the target is called, so " failed" marks injected faults only; an error from
  // the target itself leaves the plain name.
  calls_.push_back(std::string(OperationName(operation)) + (fail ? " failed" : ""));
  return fail;
}

// Relies on the caller having just recorded its call with `ShouldFail`, since the note goes onto
// the last entry.
bool FaultInjectingFileSystem::ShouldFailWithin(Operation operation, const char* note) {
  MutexLock lock(mutex_);
  auto fault = faults_.find(operation);
  if (fault == faults_.end()) return false;
  if (fault->second != kForever && --fault->second == 0) faults_.erase(fault);
  if (!calls_.empty()) calls_.back() += note;
  return true;
}

uint64_t FaultInjectingFileSystem::TakeSpace(uint64_t size) {
  MutexLock lock(mutex_);
  if (!space_limited_) return size;
  // The space is taken before the write happens and is not returned if the wrapped file then
  // fails.
  const uint64_t taken = size < space_left_ ? size : space_left_;
  space_left_ -= taken;
  if (taken < size) calls_.back() += " (disk full)";
  return taken;
}

int32_t FaultInjectingFileSystem::LocalAppDataFolder(NativeString* path) {
  if (ShouldFail(Operation::kLocalAppDataFolder)) return -2;
  NativeString folder;
  {
    // Copied under the lock so that the target is asked without holding it.
    MutexLock lock(mutex_);
    folder = folder_;
  }
  if (folder.empty()) return target().LocalAppDataFolder(path);
  *path = folder;
  return 0;
}

platform::CreateDirectoryResult FaultInjectingFileSystem::CreateFolder(
    const NativeString& path) {
  if (ShouldFail(Operation::kCreateFolder)) return platform::CreateDirectoryResult::kFailed;
  return target().CreateFolder(path);
}

std::unique_ptr<ReadableFile> FaultInjectingFileSystem::OpenForReading(
    const NativeString& path) {
  if (ShouldFail(Operation::kOpenForReading)) return nullptr;
  std::unique_ptr<ReadableFile> file = target().OpenForReading(path);
  if (!file) return nullptr;
  return std::make_unique<FaultyReadableFile>(std::move(file), *this);
}

bool FaultInjectingFileSystem::CreateFileIfMissing(const NativeString& path) {
  if (ShouldFail(Operation::kCreateFileIfMissing)) return false;
  return target().CreateFileIfMissing(path);
}

std::unique_ptr<WritableFile> FaultInjectingFileSystem::OpenForWriting(
    const NativeString& path) {
  if (ShouldFail(Operation::kOpenForWriting)) return nullptr;
  std::unique_ptr<WritableFile> file = target().OpenForWriting(path);
  if (!file) return nullptr;
  return std::make_unique<FaultyWritableFile>(std::move(file), *this);
}

RenameResult FaultInjectingFileSystem::RenameFile(const NativeString& source,
                                                   const NativeString& target_path) {
  // A rename fault wins over a flush fault: with both set, this call answers `kNotRenamed` and the
  // flush fault stays pending for a later rename. The order also creates the "replace" entry that
  // the flush note extends.
  if (ShouldFail(Operation::kRenameFile)) return RenameResult::kNotRenamed;
  if (ShouldFailWithin(Operation::kFlushBeforeRename, " failed (not flushed)")) {
    return RenameResult::kNotFlushed;
  }
  return target().RenameFile(source, target_path);
}

bool FaultInjectingFileSystem::SyncFolder(const NativeString& path) {
  if (ShouldFail(Operation::kSyncFolder)) return false;
  return target().SyncFolder(path);
}

bool FaultInjectingFileSystem::RemoveFile(const NativeString& path) {
  if (ShouldFail(Operation::kRemoveFile)) return false;
  return target().RemoveFile(path);
}

bool FaultInjectingFileSystem::RemoveFileIfUnused(const NativeString& path) {
  if (ShouldFail(Operation::kRemoveFileIfUnused)) return false;
  return target().RemoveFileIfUnused(path);
}

bool FaultInjectingFileSystem::ListFolder(const NativeString& path,
                                          std::vector<NativeString>* names) {
  if (ShouldFail(Operation::kListFolder)) return false;
  return target().ListFolder(path, names);
}

// Neither sleeps nor forwards, so retry loops run at full speed in tests. Both lists grow under
// one lock, which keeps the sleep entries and their durations in the same order.
void FaultInjectingFileSystem::SleepBeforeRetry(uint32_t milliseconds) {
  MutexLock lock(mutex_);
  calls_.push_back("sleep");
  sleeps_.push_back(milliseconds);
}

}  // namespace nimbus
