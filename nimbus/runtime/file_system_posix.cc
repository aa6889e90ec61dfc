// POSIX implementation of the default file system: plain descriptors,
// `fsync` for the data and for the folder after a rename, and an exclusive
// `flock` as a writer's claim on its file.
//
// The claim protocol. A writer opens its file without truncating it, takes
// the lock (waiting for it), and then checks that the path still names the
// file it locked; if not (a remover unlinked it, or its last writer renamed
// it away, while the writer waited), it starts again. Only then does it
// empty the file. A remover opens the file, tries the lock without waiting,
// checks the same way that the path still names the locked file, and unlinks
// the path while it holds the lock. While one side holds the lock on the file
// a path names, nobody else may unlink or rename that path (all who do hold
// its lock) and nobody can create a file there (it is taken), so the check
// stays true until the unlink: a remover never takes a claimed file, and a
// writer never writes to a file that is no longer at its path.
// flock locks belong to the open file description, so a second open of the
// same file in this process does not share a claim with the first.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/no_destructor.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/io_loops.h"

namespace nimbus {
namespace {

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

  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    return ReadUntilFullOrEnd(size, read, [&](size_t done, size_t want, size_t* got) {
      ssize_t n;
      do {
        n = pread(fd_, buffer + done, want, static_cast<off_t>(offset + done));
      } while (n < 0 && errno == EINTR);
      *got = n > 0 ? static_cast<size_t>(n) : 0;
      return n >= 0;
    });
  }

 private:
  const int fd_;
};

// Takes the exclusive lock on `fd`, waiting for it; false on an error.
bool LockWaiting(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when `path` names the file open as `fd`.
bool PathNamesFile(const NativeString& path, int fd) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Empties the file open as `fd`, as O_TRUNC would: only a regular file (a
// device, say, is left as it is).
bool Truncate(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  return !S_ISREG(info.st_mode) || ftruncate(fd, 0) == 0;
}

class PosixWritableFile : public WritableFile {
 public:
  // `fd` is locked; `claim` is a duplicate of it that keeps the lock after
  // `Close`.
  PosixWritableFile(int fd, int claim) : fd_(fd), claim_(claim) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) close(fd_);
    close(claim_);
  }

  bool Append(const void* data, size_t size) override {
    return WriteAll(static_cast<const uint8_t*>(data), size,
                    [&](const uint8_t* from, size_t want, size_t* wrote) {
                      ssize_t n;
                      do {
                        n = write(fd_, from, want);
                      } while (n < 0 && errno == EINTR);
                      *wrote = n > 0 ? static_cast<size_t>(n) : 0;
                      return n >= 0;
                    });
  }

  bool Sync() override { return fsync(fd_) == 0; }

  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
  const int claim_;
};

// How often an open for writing starts again because the path came to name
// another file while it waited for the lock. Each time needs another process
// to remove or rename the file meanwhile; the bound only stops a loop.
constexpr int kMaxClaimAttempts = 100;

class PosixFileSystem : public FileSystem {
 public:
  int32_t LocalAppDataFolder(NativeString* path) override {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative $XDG_DATA_HOME is invalid and ignored.
    if (xdg != nullptr && xdg[0] == '/') {
      *path = xdg;
      return 0;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return -ENOENT;
    *path = std::string(home) + "/.local/share";
    // The folder always exists on Windows; create it here (0700, as for any
    // XDG base folder) so that callers see the same thing.
    for (size_t slash = path->find('/', 1);; slash = path->find('/', slash + 1)) {
      mkdir(path->substr(0, slash).c_str(), 0700);
      if (slash == std::string::npos) break;
    }
    return 0;
  }

  platform::CreateDirectoryResult CreateFolder(const NativeString& path) override {
    if (mkdir(path.c_str(), 0777) == 0) return platform::CreateDirectoryResult::kCreated;
    return errno == EEXIST ? platform::CreateDirectoryResult::kAlreadyExists
                           : platform::CreateDirectoryResult::kFailed;
  }

  platform::PathKind GetPathKind(const NativeString& path) override {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return platform::PathKind::kUnknown;
    return S_ISDIR(info.st_mode) ? platform::PathKind::kDirectory : platform::PathKind::kOther;
  }

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixReadableFile>(fd);
  }

  bool CreateFileIfMissing(const NativeString& path) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    for (int attempt = 0; attempt < kMaxClaimAttempts; ++attempt) {
      // Not O_TRUNC: the file may be another writer's until the lock is ours.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) return nullptr;
      if (!LockWaiting(fd)) {
        close(fd);
        return nullptr;
      }
      if (!PathNamesFile(path, fd)) {
        close(fd);
        continue;
      }
      const int claim = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (claim < 0 || !Truncate(fd)) {
        if (claim >= 0) close(claim);
        close(fd);
        return nullptr;
      }
      return std::make_unique<PosixWritableFile>(fd, claim);
    }
    errno = EAGAIN;
    return nullptr;
  }

  RenameResult RenameFile(const NativeString& source, const NativeString& target) override {
    return std::rename(source.c_str(), target.c_str()) == 0 ? RenameResult::kRenamed
                                                            : RenameResult::kNotRenamed;
  }

  bool SyncFolder(const NativeString& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
  }

  bool RemoveFile(const NativeString& path) override { return unlink(path.c_str()) == 0; }

  bool RemoveFileIfUnused(const NativeString& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int error = EBUSY;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock is ours: check and unlink before it is let go (see the top).
      if (PathNamesFile(path, fd)) {
        error = unlink(path.c_str()) == 0 ? 0 : errno;
      } else {
        error = ENOENT;
      }
    } else {
      error = errno;
    }
    close(fd);
    errno = error;
    return error == 0;
  }

  bool ListFolder(const NativeString& path, std::vector<NativeString>* names) override {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return false;
    names->clear();
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names->push_back(entry->d_name);
      }
      errno = 0;
    }
    const bool complete = errno == 0;
    closedir(folder);
    return complete;
  }

  uint32_t CurrentProcessId() override { return static_cast<uint32_t>(getpid()); }

  void SleepBeforeRetry(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

FileSystem& FileSystem::Default() {
  static kinly::NoDestructor<PosixFileSystem> file_system;
  return *file_system;
}

}  // namespace nimbus
