// The heartbeat file is replaced while another handle has it open: a second
// instance of the program reading it, or another program. The storage's own
// handles allow deletion and renaming; a handle that stops the replace (under
// Wine, as on Windows without POSIX rename semantics, any open handle does)
// is waited for a bounded number of times, and the write succeeds once it
// lets go in time; otherwise it fails with its line, keeps the earlier
// record, and the next write works.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/file_system_windows_testing.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "testing/child_process.h"

namespace nimbus {
namespace heartbeat {
namespace {

using LogLine = nimbus::test_support::TestLogCapture::Line;
using kinly::UniqueHandle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

StoredHeartbeats Record(const std::string& day) {
  StoredHeartbeats value;
  value.last_logged_date = "2026-05-" + day;
  value.heartbeats["agent/1"] = {"2026-05-" + day};
  return value;
}

// Opens the file for reading the way another program might.
UniqueHandle OpenReader(const std::wstring& path, DWORD share) {
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The real file system; waits between replace attempts run a hook instead
// of sleeping (the other program letting go while the storage waits).
class WaitHookFileSystem : public FaultInjectingFileSystem {
 public:
  void SleepBeforeRetry(uint32_t milliseconds) override {
    FaultInjectingFileSystem::SleepBeforeRetry(milliseconds);
    if (on_wait) on_wait();
  }
  std::function<void()> on_wait;
};

class HeartbeatStorageSharingTest : public ::testing::Test {
 protected:
  HeartbeatStorageSharingTest() {
    file_system_.SetLocalAppDataFolder(root_.path().native());
  }

  StoredHeartbeats ReadBack(const HeartbeatStorage& storage) {
    StoredHeartbeats value;
    EXPECT_TRUE(storage.ReadHeartbeats(&value));
    return value;
  }

  kinly::test_support::TempDir root_;
  WaitHookFileSystem file_system_;
  nimbus::test_support::TestLogCapture log_;
};

// The storage's own handles (a second instance in the middle of a read or a
// write) allow others to delete and rename the file, so they never stand in
// the way of a replace that the system allows over an open file.
TEST_F(HeartbeatStorageSharingTest, OwnHandlesLetOthersRenameAndDeleteTheFile) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  const std::wstring path = storage.path();
  const std::wstring moved = path + L".moved";
  {
    std::unique_ptr<ReadableFile> reader = FileSystem::Default().OpenForReading(path);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), 0));
    EXPECT_TRUE(DeleteFileW(moved.c_str()));
  }
  {
    std::unique_ptr<WritableFile> writer = FileSystem::Default().OpenForWriting(path);
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), 0));
    EXPECT_TRUE(DeleteFileW(moved.c_str()));
  }
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// Records the replace's system calls (around the system's own), and makes
// the flush fail when asked.
struct ReplaceCall {
  std::string what;  // "flush", "rename by handle", "move"
  HANDLE handle;     // null for the move, which names paths
  bool succeeded;
};
std::vector<ReplaceCall> g_replace_calls;
bool g_fail_flush = false;
WindowsReplaceCalls g_system_calls;

BOOL WINAPI RecordFlush(HANDLE file) {
  const BOOL ok = g_fail_flush ? FALSE : g_system_calls.flush(file);
  g_replace_calls.push_back({"flush", file, ok != FALSE});
  return ok;
}
BOOL WINAPI RecordSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                 DWORD size) {
  const BOOL ok = g_system_calls.set_information(file, kind, info, size);
  g_replace_calls.push_back({"rename by handle", file, ok != FALSE});
  return ok;
}
BOOL WINAPI RecordMove(LPCWSTR source, LPCWSTR target, DWORD flags) {
  const BOOL ok = g_system_calls.move(source, target, flags);
  g_replace_calls.push_back({"move", nullptr, ok != FALSE});
  return ok;
}

class RecordedReplaceCalls {
 public:
  RecordedReplaceCalls() {
    g_replace_calls.clear();
    g_fail_flush = false;
    g_system_calls =
        SetWindowsReplaceCallsForTesting({&RecordFlush, &RecordSetInformation, &RecordMove});
  }
  ~RecordedReplaceCalls() { SetWindowsReplaceCallsForTesting(g_system_calls); }
};

// The Windows replace hands the temporary file to the device through the
// handle that renames it before the rename (kNotFlushed when it cannot), so
// that handle must be able to flush: here the system's own replace, with the
// writer's claim still held as the storage holds it, flushes and renames,
// over a missing and over an existing file. The calls show the order: a
// flush that worked (a handle without write access cannot flush), through
// the handle that then renames (or, where the system cannot rename through a
// handle, before the write-through move); a flush that fails renames nothing.
TEST_F(HeartbeatStorageSharingTest, ReplaceFlushesThroughItsHandleAndRenames) {
  FileSystem& system = FileSystem::Default();
  const std::wstring folder = root_.path().native();
  const std::wstring target = folder + L"\\replaced";
  RecordedReplaceCalls recorded;
  for (const bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists ? "over an existing file" : "over no file");
    if (target_exists) {
      ASSERT_TRUE(kinly::test_support::WriteFileBytes(target, "earlier"));
    }
    const std::wstring temp = folder + L"\\replaced.1-1.tmp";
    std::unique_ptr<WritableFile> writer = system.OpenForWriting(temp);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->Append("new record", 10));
    ASSERT_TRUE(writer->Sync());
    ASSERT_TRUE(writer->Close());
    g_replace_calls.clear();
    EXPECT_EQ(system.RenameFile(temp, target), RenameResult::kRenamed)
        << "error " << GetLastError();
    writer.reset();
    ASSERT_GE(g_replace_calls.size(), 2u);
    EXPECT_EQ(g_replace_calls[0].what, "flush");
    EXPECT_TRUE(g_replace_calls[0].succeeded) << "flushed through a handle that cannot write";
    EXPECT_EQ(g_replace_calls[1].what, "rename by handle");
    EXPECT_EQ(g_replace_calls[1].handle, g_replace_calls[0].handle);
    if (!g_replace_calls[1].succeeded) {
      ASSERT_EQ(g_replace_calls.size(), 3u);
      EXPECT_EQ(g_replace_calls[2].what, "move");
      EXPECT_TRUE(g_replace_calls[2].succeeded);
    }
    EXPECT_EQ(kinly::test_support::ReadExistingFileBytes(target), "new record");
    EXPECT_FALSE(std::filesystem::exists(temp));
  }

  // A flush that fails: nothing is renamed, the earlier file stays.
  const std::wstring temp = folder + L"\\replaced.1-2.tmp";
  std::unique_ptr<WritableFile> writer = system.OpenForWriting(temp);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Append("unflushed", 9));
  ASSERT_TRUE(writer->Close());
  g_replace_calls.clear();
  g_fail_flush = true;
  EXPECT_EQ(system.RenameFile(temp, target), RenameResult::kNotFlushed);
  g_fail_flush = false;
  writer.reset();
  ASSERT_EQ(g_replace_calls.size(), 1u);
  EXPECT_EQ(g_replace_calls[0].what, "flush");
  EXPECT_EQ(kinly::test_support::ReadExistingFileBytes(target), "new record");
  ASSERT_TRUE(DeleteFileW(temp.c_str()));
  ASSERT_TRUE(DeleteFileW(target.c_str()));

  // And so the storage's write succeeds with its record in place.
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  EXPECT_TRUE(storage.WriteHeartbeats(Record("10")));
  EXPECT_EQ(ReadBack(storage), Record("10"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageSharingTest, ReaderThatLetsGoWhileTheWriteWaits) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  UniqueHandle reader = OpenReader(storage.path(), FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader.IsValid());
  int waits = 0;
  file_system_.on_wait = [&] {
    if (++waits == 2) reader.Reset();
  };
  EXPECT_TRUE(storage.WriteHeartbeats(Record("11")));
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(ReadBack(storage), Record("11"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageSharingTest, ReaderThatHoldsOnFailsTheWriteAndTheNextOneWorks) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  const std::filesystem::path temp(storage.temporary_path());
  {
    UniqueHandle reader = OpenReader(storage.path(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_FALSE(storage.WriteHeartbeats(Record("11")));
    EXPECT_EQ(file_system_.sleeps().size(), static_cast<size_t>(kMaxReplaceAttempts - 1));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_THAT(log_.lines(),
                ElementsAre(LogLine{kLogLevelError,
                                    "Unable to replace '" + storage.path_utf8() + "'."}));
  }
  log_.Clear();
  EXPECT_EQ(ReadBack(storage), Record("10"));
  EXPECT_TRUE(storage.WriteHeartbeats(Record("11")));
  EXPECT_EQ(ReadBack(storage), Record("11"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
