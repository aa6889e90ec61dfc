// Fuzz target: the heartbeat file reader on arbitrary file content. The bytes
// are written as an app's heartbeat file (in a private data folder made for
// the run) and read through the storage's public read. Besides memory errors
// (sanitizers) it checks that a file of any content reads (as its record or as
// the empty record), that no agent without dates appears, and that what was
// read writes and reads back unchanged. An assert-level log line aborts; other
// log lines are dropped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/no_destructor.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/log.h"

#if defined(_WIN32)
#error "the heartbeat file fuzzer runs natively"
#endif
#include <unistd.h>

namespace {

using nimbus::heartbeat::HeartbeatStorage;
using nimbus::heartbeat::StoredHeartbeats;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "heartbeat file fuzzer: %s\n", what);
    std::abort();
  }
}

void FailOnAssert(nimbus::LogLevel level, const char* message, void*) {
  if (level >= nimbus::kLogLevelAssert) {
    std::fprintf(stderr, "heartbeat file fuzzer: assertion: %s\n", message);
    std::abort();
  }
}

std::string& DataFolder() {
  static kinly::NoDestructor<std::string> folder;
  return *folder;
}

void RemoveDataFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(DataFolder(), ignored);
}

// The storage of one app in a data folder of its own (in memory when
// /dev/shm exists), so that the run touches no real heartbeat file. The folder
// is removed when the process exits normally.
HeartbeatStorage& Storage() {
  static HeartbeatStorage& storage = []() -> HeartbeatStorage& {
    nimbus::LogSetCallback(&FailOnAssert, nullptr);
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder += "/kinly-heartbeat-fuzz-XXXXXX";
    Check(mkdtemp(&folder[0]) != nullptr, "cannot make a data folder");
    DataFolder() = folder;
    std::atexit(&RemoveDataFolder);
    Check(setenv("XDG_DATA_HOME", folder.c_str(), 1) == 0, "cannot set XDG_DATA_HOME");
    static kinly::NoDestructor<HeartbeatStorage> made("fuzz.app", nimbus::GetSystemLogger());
    Check(!made->path_utf8().empty(), "no heartbeat file path");
    return *made;
  }();
  return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HeartbeatStorage& storage = Storage();
  {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(storage.path_utf8().c_str(), "wb"),
                                               &std::fclose);
    Check(file != nullptr, "cannot write the heartbeat file");
    Check(size == 0 || std::fwrite(data, 1, size, file.get()) == size,
          "cannot write the heartbeat file");
  }

  StoredHeartbeats read;
  read.last_logged_date = "unchanged";
  Check(storage.ReadHeartbeats(&read), "a file within the size limit does not read");
  for (const auto& [agent, dates] : read.heartbeats) {
    Check(!dates.empty(), "an agent without dates");
  }

  Check(storage.WriteHeartbeats(read), "what was read cannot be written");
  StoredHeartbeats again;
  Check(storage.ReadHeartbeats(&again), "what was written does not read");
  Check(again == read, "a written record reads back changed");
  return 0;
}
