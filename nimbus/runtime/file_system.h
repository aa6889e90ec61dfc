// The file-system seam of the Nimbus runtime: every file and folder access of
// the heartbeat storage and of the configuration loader goes through a
// `FileSystem` object, so that a test can hand in one that fails on purpose
// (see fault_injecting_file_system.h) instead of replacing process-wide calls.
//
// `FileSystem::Default()` is the operating system's (file_system_windows.cc,
// file_system_posix.cc): on Windows files are opened with read, write and
// delete sharing, so that a reader elsewhere never keeps the heartbeat file
// from being replaced; on POSIX opens never exclude each other. The one
// exclusion is the claim a `WritableFile` holds on its file (see
// `RemoveFileIfUnused`).
//
// Paths are native text (UTF-16 on Windows, UTF-8 on POSIX). No call logs or
// throws; failures are answered by the result, and `platform::LastErrorCode`
// tells the system's reason right after a failed call of the default file
// system. All calls of the default file system may be made from any thread.
#ifndef NIMBUS_RUNTIME_FILE_SYSTEM_H_
#define NIMBUS_RUNTIME_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nimbus/runtime/platform.h"

namespace nimbus {

using platform::NativeString;

// A file opened for reading. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's size in bytes; false when it cannot be determined.
  virtual bool Size(uint64_t* size) = 0;
  // Reads up to `size` bytes at `offset` into `buffer` and stores how many
  // were read in `*read` (fewer only at the end of the file). False on a read
  // error; `*read` then holds what was read before it.
  virtual bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) = 0;
};

// A file opened for writing from its start. From its opening until it is
// destroyed it holds a claim on the file that `RemoveFileIfUnused` respects,
// in this process and in every other one: the file is not removed under a
// writer, also not between `Close` and a rename that puts it in place.
// Destroying it without `Close` closes it and drops any error.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all `size` bytes after what was written before; false when not
  // all were written (a full disk, a device error).
  virtual bool Append(const void* data, size_t size) = 0;
  // Hands everything written so far to the storage device and waits until it
  // is there (`FlushFileBuffers` on Windows, `fsync` on POSIX).
  virtual bool Sync() = 0;
  // Ends writing; false when the system reports a failure. Call once. The
  // claim on the file lasts until the object is destroyed.
  virtual bool Close() = 0;
};

// What `FileSystem::RenameFile` did.
enum class RenameResult {
  // `source` is in the place of `target`.
  kRenamed,
  // `source` could not be handed to the storage device first; nothing was
  // renamed, both files are as they were.
  kNotFlushed,
  // The rename failed (another program holds `target` open, say); both files
  // are as they were.
  kNotRenamed,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The operating system's file system. Never destroyed.
  static FileSystem& Default();

  // Stores the user's local application-data folder in `*path`. Returns 0 on
  // success or a negative result code (Windows: the HRESULT of
  // `SHGetKnownFolderPath(FOLDERID_LocalAppData)`; POSIX: -ENOENT when
  // neither an absolute $XDG_DATA_HOME nor $HOME is set). On POSIX the folder
  // is $XDG_DATA_HOME, else $HOME/.local/share (made when missing). On
  // success the path may be empty. The default file system on Windows asks
  // the system once per process and keeps the answer (a failure is asked
  // again); on POSIX it reads the environment at each call.
  virtual int32_t LocalAppDataFolder(NativeString* path) = 0;
  // Creates one folder level (default security).
  virtual platform::CreateDirectoryResult CreateFolder(const NativeString& path) = 0;
  // Tells what exists at `path`.
  virtual platform::PathKind GetPathKind(const NativeString& path) = 0;

  // Opens an existing file for reading; null on failure.
  virtual std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) = 0;
  // Creates `path` empty when nothing is there; an existing file is left as
  // it is. True when a file exists there afterwards and could be opened.
  virtual bool CreateFileIfMissing(const NativeString& path) = 0;
  // Creates `path`, or empties an existing file, and opens it for writing
  // with a claim on it (see `WritableFile`); null on failure. On POSIX a
  // file that another writer claims is waited for (and never emptied under
  // it); on Windows such a file, and one that `RemoveFileIfUnused` is
  // removing at that moment, fails the open.
  virtual std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) = 0;
  // Puts `source` in the place of `target` in one step (a rename that
  // replaces an existing file, allowed while `source` is claimed by a
  // `WritableFile` of this process).
  // On Windows `source` is first handed to the storage device through the
  // handle that renames it (kNotFlushed when that fails), and the rename is
  // written through: when the call answers kRenamed the new name is on the
  // device, as with `MoveFileExW`'s MOVEFILE_WRITE_THROUGH. On POSIX the
  // rename is the system's `rename`: the caller flushes `source` before
  // (`WritableFile::Sync`) and makes the new name durable after
  // (`SyncFolder`); it never answers kNotFlushed.
  virtual RenameResult RenameFile(const NativeString& source, const NativeString& target) = 0;
  // Makes the folder's entries (a rename done in it) durable: `fsync` of the
  // folder on POSIX. Nothing to do on Windows, whose rename writes through
  // (see `RenameFile`); answers true there.
  virtual bool SyncFolder(const NativeString& path) = 0;
  // Removes a file; false when it could not be removed (also: not there).
  virtual bool RemoveFile(const NativeString& path) = 0;
  // Removes the file at `path` only when no `WritableFile`, of this process
  // or another, claims it; false when it was not removed (claimed, not
  // there, or an error). The check and the removal are one step for every
  // writer that claims files through this seam: a file claimed at any moment
  // of the call is never removed, and the name is never left pointing at a
  // file other than the one that was checked. On Windows any open of the
  // file with read, write or delete access counts as a claim.
  virtual bool RemoveFileIfUnused(const NativeString& path) = 0;
  // Stores the names (not paths) of the entries in the folder `path` in
  // `*names`, in no particular order, without "." and "..". False when the
  // folder cannot be listed.
  virtual bool ListFolder(const NativeString& path, std::vector<NativeString>* names) = 0;

  // The calling process's id.
  virtual uint32_t CurrentProcessId() = 0;

  // Waits before a failed step is tried again (the default file system
  // sleeps; a test's file system may only record the wait).
  virtual void SleepBeforeRetry(uint32_t milliseconds) = 0;
};

// Forwards every call to another file system; a test overrides the calls it
// wants to change. `target` is borrowed and must outlive the wrapper.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() const { return target_; }

  int32_t LocalAppDataFolder(NativeString* path) override {
    return target_.LocalAppDataFolder(path);
  }
  platform::CreateDirectoryResult CreateFolder(const NativeString& path) override {
    return target_.CreateFolder(path);
  }
  platform::PathKind GetPathKind(const NativeString& path) override {
    return target_.GetPathKind(path);
  }
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    return target_.OpenForReading(path);
  }
  bool CreateFileIfMissing(const NativeString& path) override {
    return target_.CreateFileIfMissing(path);
  }
  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    return target_.OpenForWriting(path);
  }
  RenameResult RenameFile(const NativeString& source, const NativeString& target) override {
    return target_.RenameFile(source, target);
  }
  bool SyncFolder(const NativeString& path) override { return target_.SyncFolder(path); }
  bool RemoveFile(const NativeString& path) override { return target_.RemoveFile(path); }
  bool RemoveFileIfUnused(const NativeString& path) override {
    return target_.RemoveFileIfUnused(path);
  }
  bool ListFolder(const NativeString& path, std::vector<NativeString>* names) override {
    return target_.ListFolder(path, names);
  }
  uint32_t CurrentProcessId() override { return target_.CurrentProcessId(); }
  void SleepBeforeRetry(uint32_t milliseconds) override {
    target_.SleepBeforeRetry(milliseconds);
  }

 private:
  FileSystem& target_;
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_FILE_SYSTEM_H_
