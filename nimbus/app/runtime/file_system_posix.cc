// POSIX implementation of the default file system: plain descriptors,
// `fsync` for the data and for the folder after a rename.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/no_destructor.h"
#include "nimbus/app/runtime/file_system.h"

namespace nimbus {
namespace {

// Owns the descriptor and closes it on destruction.
class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { close(fd_); }

  bool Size(uint64_t* size) override {
    struct stat info;
    if (fstat(fd_, &info) != 0 || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
  }

  // Loops because pread may deliver less than asked. Reaching the end of the file is still
  // success, so callers must compare *read with size. Each call names its own offset and leaves
  // the descriptor's position alone.
  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    *read = 0;
    while (*read < size) {
      const ssize_t n = pread(fd_, buffer + *read, size - *read,
                              static_cast<off_t>(offset + *read));
      if (n < 0) {
        // A signal interrupted the call before any data arrived, so the same range is asked for
        // again.
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      *read += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  const int fd_;
};

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    // Skipped after Close, since the number may by then belong to another open file.
    if (fd_ >= 0) close(fd_);
  }

  // Writes until everything is taken, as write may accept only a part. On failure, some leading
  // bytes may already be in the file.
  bool Append(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = write(fd_, bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  bool Sync() override { return fsync(fd_) == 0; }

  bool Close() override {
    const int fd = fd_;
    // Cleared before closing, so the destructor does not close the descriptor again even if close
    // reports an error.
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

class PosixFileSystem : public PlatformFileSystemBase {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixReadableFile>(fd);
  }

  bool CreateFileIfMissing(const NativeString& path) override {
    // Without O_TRUNC or O_EXCL an existing file keeps its content and counts as success, provided
    // it can be opened for writing.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    // An existing file is emptied as soon as it is opened, before the first Append. The process
    // umask narrows the 0666 mode.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixWritableFile>(fd);
  }

  // An existing target file is replaced in one step, so others see either the old or the new one.
  // It fails across file systems.
  bool RenameFile(const NativeString& source, const NativeString& target) override {
    return std::rename(source.c_str(), target.c_str()) == 0;
  }

  // Syncing a file does not by itself store its folder entry, so a rename may be lost in a crash
  // until the folder is synced too.
  bool SyncFolder(const NativeString& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
  }

  bool RemoveFile(const NativeString& path) override { return unlink(path.c_str()) == 0; }

  bool ListFolder(const NativeString& path, std::vector<NativeString>* names) override {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return false;
    names->clear();
    // readdir returns null both at the end and on an error; only errno tells them apart. It is
    // therefore cleared before each call, also because push_back may change it.
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names->push_back(entry->d_name);
      }
      errno = 0;
    }
    // On a read error the names found so far stay in the list, but the result is false.
    const bool complete = errno == 0;
    closedir(folder);
    return complete;
  }

  uint32_t CurrentProcessId() override { return static_cast<uint32_t>(getpid()); }

  // Process id 0 would address the caller's own process group, and values above INT32_MAX would
  // turn negative and address groups too, so both are refused. Of the errors, only ESRCH counts as
  // not running.
  bool IsProcessRunning(uint32_t pid) override {
    // Signal 0 only asks; EPERM means it runs under another user.
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }

  void SleepBeforeRetry(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

// Built on the first call, which the language makes safe to race, and never destroyed, so it stays
// usable during exit.
FileSystem& FileSystem::Default() {
  static kinly::NoDestructor<PosixFileSystem> file_system;
  return *file_system;
}

}  // namespace nimbus
