// Crash safety of heartbeat writes: a child process writes one heartbeat
// record after the other (heartbeat_kill_loop_child.cc) and is killed at a
// random moment (SIGKILL; TerminateProcess on Windows), round after round,
// each round's child going on from the record the last one left. After every
// kill the heartbeat file must be absent (never written yet), empty (made but
// never written) or exactly one of the records written before, byte for byte,
// and never older than the record seen after the round before.
//
// KINLY_KILL_LOOP_ROUNDS sets the number of rounds (default kDefaultRounds),
// KINLY_KILL_LOOP_SEED the random seed (default: a fresh one, printed).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_kill_loop_states.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/platform.h"

#if defined(_WIN32)
#include <windows.h>

#include "testing/child_process.h"
#else
#include <signal.h>
#include <sys/wait.h>

#include "testing/child_process_posix.h"
#endif

namespace nimbus {
namespace heartbeat {
namespace kill_loop {
namespace {

using kinly::test_support::ReadExistingFileBytes;
using kinly::test_support::TempDir;

constexpr int kDefaultRounds = 200;
// The kill falls at a random moment up to this long after the child said it
// started; its writes take well under that, so kills land before, during and
// between them. Correctness must hold for any moment.
constexpr int kMaxKillDelayMicros = 8000;

int RoundsToRun() {
  const char* text = std::getenv("KINLY_KILL_LOOP_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : kDefaultRounds;
}

uint32_t Seed() {
  const char* text = std::getenv("KINLY_KILL_LOOP_SEED");
  if (text != nullptr && text[0] != '\0') {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device()();
}

#if defined(_WIN32)
// Exit code the parent gives the child it ends.
constexpr UINT kKilledExitCode = 77;

class KillLoopChild {
 public:
  // Starts the child on `folder` and waits for its signal.
  bool Start(const NativeString& folder) {
    const std::wstring program =
        kinly::test_support::ExecutableDirectory() + L"\\nimbus_heartbeat_kill_loop_child.exe";
    child_ = kinly::test_support::StartChild(L"\"" + program + L"\" \"" + folder + L"\"");
    if (!child_.process.IsValid()) return false;
    return kinly::test_support::WaitForLine(child_.output.Get(), kStartedLine);
  }
  // Ends the child; answers how it ended ("killed" when by this call).
  std::string Kill() {
    TerminateProcess(child_.process.Get(), kKilledExitCode);
    // A guard against a child that cannot be ended; never reached normally.
    if (WaitForSingleObject(child_.process.Get(), 60000) != WAIT_OBJECT_0) return "hung";
    DWORD code = 0;
    GetExitCodeProcess(child_.process.Get(), &code);
    child_ = kinly::test_support::StartedChild();
    return code == kKilledExitCode ? "killed" : "exit code " + std::to_string(code);
  }

 private:
  kinly::test_support::StartedChild child_;
};
#else
class KillLoopChild {
 public:
  bool Start(const NativeString& folder) {
    return child_.Start({KINLY_KILL_LOOP_CHILD, folder}, false) && child_.WaitForLine(kStartedLine);
  }
  std::string Kill() {
    int status = 0;
    if (!child_.Kill(&status)) return "lost";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }

 private:
  kinly::test_support::PosixChild child_;
};
#endif

TEST(HeartbeatKillLoopTest, RecordsTheDayAndMonthArithmetic) {
  EXPECT_EQ(DayText(0), "2026-01-01");
  EXPECT_EQ(DayText(59), "2026-03-01");
  EXPECT_EQ(DayText(365 + 365 + 31 + 28), "2028-02-29");
  EXPECT_EQ(DayText(365 + 365 + 365 + 366), "2030-01-01");
  for (int64_t k : {0, 1, 58, 59, 789, 10000}) EXPECT_EQ(DayNumber(DayText(k)), k);
  EXPECT_EQ(DayNumber("2025-12-31"), -1);
  EXPECT_EQ(DayNumber("2026-02-30"), -1);
  EXPECT_EQ(KillLoopIndex(KillLoopState(1234)), 1234);
  StoredHeartbeats torn = KillLoopState(1234);
  torn.heartbeats.begin()->second.pop_back();
  EXPECT_EQ(KillLoopIndex(torn), -1);
}

TEST(HeartbeatKillLoopTest, FileIsAlwaysAWholeRecordAfterAKill) {
  const int rounds = RoundsToRun();
  const uint32_t seed = Seed();
  std::cout << "kill loop: " << rounds << " rounds, seed " << seed << std::endl;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(0, kMaxKillDelayMicros);

  TempDir root;
  TempDir reference_root;
  FolderFileSystem file_system(root.path().native());
  FolderFileSystem reference_file_system(reference_root.path().native());
  const std::filesystem::path folder = root.path() / "nimbus-heartbeat";
  const std::filesystem::path file = folder / HeartbeatStorage::FileNameForKey(kHeartbeatKey);

  int64_t last = -1;  // -1: no file yet
  int absent = 0, empty = 0, advanced = 0, temp_left = 0;
  const uint64_t start = platform::MonotonicMillis();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    KillLoopChild child;
    ASSERT_TRUE(child.Start(root.path().native())) << "the child did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(child.Kill(), "killed");

    // Each child's first write removes the temporary files the children
    // killed before it left, before making its own; so at most one is there.
    int temporaries = 0;
    if (std::filesystem::is_directory(folder)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") ++temporaries;
      }
    }
    ASSERT_LE(temporaries, 1) << "temporary files of killed writers pile up";
    if (temporaries > 0) ++temp_left;
    if (!std::filesystem::exists(file)) {
      // Only before the first child made it.
      ASSERT_EQ(last, -1);
      ++absent;
      continue;
    }
    const std::string bytes = ReadExistingFileBytes(file);
    if (bytes.empty()) {
      ASSERT_LE(last, 0) << "an empty file after a record was written";
      ++empty;
      last = 0;
      continue;
    }
    // Read through a storage of the same folder, as the app would.
    HeartbeatStorage storage(kHeartbeatKey, GetSystemLogger(), file_system);
    StoredHeartbeats value;
    ASSERT_TRUE(storage.ReadHeartbeats(&value));
    const int64_t k = KillLoopIndex(value);
    ASSERT_GE(k, 1) << "the file holds no whole record (" << bytes.size() << " bytes)";
    ASSERT_GE(k, last) << "the file went back to an older record";
    if (k > last) ++advanced;
    last = k;
    // Byte for byte what a write of that record gives.
    HeartbeatStorage reference(kHeartbeatKey, GetSystemLogger(), reference_file_system);
    ASSERT_TRUE(reference.WriteHeartbeats(KillLoopState(k)));
    ASSERT_EQ(bytes, ReadExistingFileBytes(std::filesystem::path(reference.path())));
  }
  const uint64_t elapsed = platform::MonotonicMillis() - start;
  std::cout << "kill loop: " << rounds << " rounds in " << elapsed << " ms; records written "
            << last << "; rounds whose kill found the file absent " << absent << ", empty "
            << empty << ", at a newer record " << advanced << "; with a temporary file left "
            << temp_left << std::endl;
  RecordProperty("records_written", static_cast<int>(last));
  RecordProperty("elapsed_ms", static_cast<int>(elapsed));
}

}  // namespace
}  // namespace kill_loop
}  // namespace heartbeat
}  // namespace nimbus
