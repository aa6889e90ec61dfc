// See heartbeat_storage_writer_child.h.
#include "nimbus/app/heartbeat/heartbeat_storage_writer_child.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "base/unique_handle.h"
#else
#include <errno.h>
#include <unistd.h>
#endif

namespace nimbus {
namespace heartbeat {
namespace writer_child {
namespace {

// Waits for the parent's go; false when the wait itself failed.
bool WaitForParent(const NativeString& event_name) {
#if defined(_WIN32)
  // Opens an event that has to exist already, under the name the parent passed, and asks only for
  // the right to wait on it.
  const kinly::UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, event_name.c_str()));
  if (!event.IsValid()) return false;
  return WaitForSingleObject(event.Get(), INFINITE) == WAIT_OBJECT_0;
#else
  (void)event_name;
  char byte = 0;
  ssize_t n = 0;
  // A signal that interrupts the read is not a failure, so the read is repeated. A byte and the
  // end of the input both count as the go, so a parent that closes its end does not leave this
  // process waiting.
  do {
    n = read(STDIN_FILENO, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n >= 0;
#endif
}

// The default file system in `folder`, with `pid` as this process's id; the
// first append to a file opened for writing is followed by the pause.
class PausingFileSystem : public FileSystemWrapper {
 public:
  PausingFileSystem(const NativeString& folder, uint32_t pid, const NativeString& event_name)
      : FileSystemWrapper(FileSystem::Default()),
        folder_(folder),
        pid_(pid),
        event_name_(event_name) {}

  int32_t LocalAppDataFolder(NativeString* path) override {
    *path = folder_;
    return 0;
  }
  uint32_t CurrentProcessId() override { return pid_; }
  std::unique_ptr<WritableFile> OpenForWriting(const NativeString& path) override {
    std::unique_ptr<WritableFile> file = target().OpenForWriting(path);
    // A failed open is passed on as null, so the storage sees it as it would without the wrapper.
    if (!file) return nullptr;
    return std::make_unique<PausingFile>(std::move(file), *this);
  }

  bool wait_failed() const { return wait_failed_; }

 private:
  class PausingFile : public WritableFile {
   public:
    PausingFile(std::unique_ptr<WritableFile> file, PausingFileSystem& owner)
        : file_(std::move(file)), owner_(owner) {}
    bool Append(const void* data, size_t size) override {
      if (!file_->Append(data, size)) return false;
      // The data is appended before the line is printed, so the parent knows the file is partly
      // written when it reads the line. The flag belongs to the file system, so later appends, to
      // any file, run straight through.
      if (!owner_.paused_) {
        owner_.paused_ = true;
        std::printf("%s\n", kWritingLine);
        // Output to a pipe is buffered, so without the flush the parent could wait for the line
        // while this process waits for the parent.
        std::fflush(stdout);
        // A failed wait does not fail the append; it is remembered, and Run turns it into an exit
        // code.
        if (!WaitForParent(owner_.event_name_)) owner_.wait_failed_ = true;
      }
      return true;
    }
    bool Sync() override { return file_->Sync(); }
    bool Close() override { return file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    PausingFileSystem& owner_;
  };

  const NativeString folder_;
  const uint32_t pid_;
  const NativeString event_name_;
  bool paused_ = false;
  bool wait_failed_ = false;
};

int Run(const NativeString& folder, uint32_t pid, const NativeString& event_name) {
  PausingFileSystem file_system(folder, pid, event_name);
  HeartbeatStorage storage(kHeartbeatKey, GetSystemLogger(), file_system);
  const bool written = storage.WriteHeartbeats(ChildRecord());
  // Checked before the write's result, because a write that did not really pause must not pass as
  // a success. The exit codes are 3 for a failed wait, 4 for a failed write and 2 for bad
  // arguments.
  if (file_system.wait_failed()) return 3;
  return written ? 0 : 4;
}

}  // namespace
}  // namespace writer_child
}  // namespace heartbeat
}  // namespace nimbus

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The arguments in UTF-16, as the system passed them.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != 4 || argc != 4) return 2;
  // The arguments are copied into strings before the array that holds them is freed.
  const nimbus::NativeString folder = wide[1];
  const nimbus::NativeString event_name = wide[3];
  LocalFree(wide);
#else
  if (argc != 3) return 2;
  const nimbus::NativeString folder = argv[1];
  const nimbus::NativeString event_name;
#endif
  char* end = nullptr;
  const unsigned long pid = std::strtoul(argv[2], &end, 10);
  // The whole argument has to be a number: "12x" stops at the x and is refused, as are text
  // without digits and 0.
  if (end == argv[2] || *end != '\0' || pid == 0 || pid > 0xFFFFFFFFul) return 2;
  return nimbus::heartbeat::writer_child::Run(folder, static_cast<uint32_t>(pid), event_name);
}
