// The child of the heartbeat kill-loop test: records heartbeats in the
// heartbeat file under the folder given as its only argument until it is
// killed. Each round reads the stored record, checks that it is the record
// written last, and writes the next one (see heartbeat_kill_loop_states.h).
// It prints "started" once the loop begins. Exit codes: 2 bad arguments,
// 3 the stored record is none of the loop's, 4 a read or write failed.
#include <cstdio>
#include <string>

#include "nimbus/app/heartbeat/heartbeat_kill_loop_states.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/log.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace nimbus {
namespace heartbeat {
namespace kill_loop {
namespace {

int Run(const NativeString& folder) {
  FolderFileSystem file_system(folder);
  HeartbeatStorage storage(kHeartbeatKey, GetSystemLogger(), file_system);
  StoredHeartbeats stored;
  if (!storage.ReadHeartbeats(&stored)) return 4;
  int64_t k = KillLoopIndex(stored);
  if (k < 0) return 3;
  std::printf("%s\n", kStartedLine);
  std::fflush(stdout);
  for (;;) {
    StoredHeartbeats next = KillLoopState(k + 1);
    if (!storage.WriteHeartbeats(next)) return 4;
    if (!storage.ReadHeartbeats(&stored)) return 4;
    if (!(stored == next)) return 3;
    ++k;
  }
}

}  // namespace
}  // namespace kill_loop
}  // namespace heartbeat
}  // namespace nimbus

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The folder in UTF-16, as the system passed it.
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != 2 || argc != 2) return 2;
  const nimbus::NativeString folder = wide[1];
  LocalFree(wide);
#else
  if (argc != 2) return 2;
  const nimbus::NativeString folder = argv[1];
#endif
  return nimbus::heartbeat::kill_loop::Run(folder);
}
