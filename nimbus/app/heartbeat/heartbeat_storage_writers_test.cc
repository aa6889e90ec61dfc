// Writers of one heartbeat file in two processes, and the clean-up of
// temporary files that each storage's first write runs. A child process
// (heartbeat_storage_writer_child.cc) stops in the middle of its write with
// its temporary file open; meanwhile this process's storage writes. The
// child's file name holds a process id that says nothing true about the
// child, as happens with a reused id or a writer in another PID namespace:
// only the child's claim on the file may keep it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/heartbeat/heartbeat_storage_writer_child.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"

#if defined(_WIN32)
#include <windows.h>

#include "testing/child_process.h"
#else
#include <sys/wait.h>

#include "testing/child_process_posix.h"
#endif

namespace nimbus {
namespace heartbeat {
namespace writer_child {
namespace {

using kinly::test_support::TempDir;
using ::testing::IsEmpty;

// An id that no process on this machine has: a writer in another PID
// namespace, whose id means nothing here.
constexpr uint32_t kForeignProcessId = 4000000000u;

StoredHeartbeats ParentRecord() {
  StoredHeartbeats value;
  value.last_logged_date = "2026-05-21";
  value.heartbeats["writers-test-parent/1"] = {"2026-05-21"};
  return value;
}

#if defined(_WIN32)
class WriterChild {
 public:
  ~WriterChild() {
    if (child_.process.IsValid()) Kill();
  }
  // Starts the child and waits until it is in the middle of its write.
  bool Start(const NativeString& folder, uint32_t pid) {
    static int count = 0;
    const std::wstring event_name = L"Local\\kinly-heartbeat-writer-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++count);
    go_ = kinly::UniqueHandle(
        CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    if (!go_.IsValid()) return false;
    const std::wstring program = kinly::test_support::ExecutableDirectory() +
                                 L"\\nimbus_heartbeat_storage_writer_child.exe";
    child_ = kinly::test_support::StartChild(L"\"" + program + L"\" \"" + folder + L"\" " +
                                             std::to_wstring(pid) + L" " + event_name);
    if (!child_.process.IsValid()) return false;
    return kinly::test_support::WaitForLine(child_.output.Get(), kWritingLine);
  }
  // Lets the child finish its write; answers its exit code (-1: it did not
  // end).
  int Finish() {
    SetEvent(go_.Get());
    // A guard against a child that hangs; never reached normally.
    if (WaitForSingleObject(child_.process.Get(), 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(child_.process.Get(), &code);
    child_ = kinly::test_support::StartedChild();
    return static_cast<int>(code);
  }
  // Ends the child where it stands; true once it has ended.
  bool Kill() {
    TerminateProcess(child_.process.Get(), 77);
    const bool ended = WaitForSingleObject(child_.process.Get(), 60000) == WAIT_OBJECT_0;
    child_ = kinly::test_support::StartedChild();
    return ended;
  }

 private:
  kinly::UniqueHandle go_;
  kinly::test_support::StartedChild child_;
};
#else
class WriterChild {
 public:
  bool Start(const NativeString& folder, uint32_t pid) {
    return child_.Start({KINLY_WRITER_CHILD, folder, std::to_string(pid)}, true) &&
           child_.WaitForLine(kWritingLine);
  }
  int Finish() {
    int status = 0;
    if (!child_.Send('g') || !child_.Wait(&status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  bool Kill() {
    int status = 0;
    return child_.Kill(&status);
  }

 private:
  kinly::test_support::PosixChild child_;
};
#endif

class HeartbeatStorageWritersTest : public ::testing::Test {
 protected:
  HeartbeatStorageWritersTest() { file_system_.SetLocalAppDataFolder(root_.path().native()); }

  std::filesystem::path Folder() const { return root_.path() / "nimbus-heartbeat"; }
  // The temporary file of the child's storage (its first) when its name
  // holds `pid`.
  std::filesystem::path ChildTemporary(uint32_t pid) const {
    return Folder() / (HeartbeatStorage::FileNameForKey(kHeartbeatKey) + "." +
                       std::to_string(pid) + "-1.tmp");
  }
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    }
    return names;
  }
  StoredHeartbeats Stored() {
    HeartbeatStorage storage(kHeartbeatKey, GetSystemLogger(), file_system_);
    StoredHeartbeats value;
    EXPECT_TRUE(storage.ReadHeartbeats(&value));
    return value;
  }

  // A child that ends in the middle of its write leaves its temporary file
  // (its name holding `pid`); this process's first write to the folder
  // removes it.
  void ExpectEndedWritersTemporaryRemoved(uint32_t pid) {
    {
      WriterChild child;
      ASSERT_TRUE(child.Start(root_.path().native(), pid));
      ASSERT_TRUE(child.Kill());
    }
    ASSERT_TRUE(std::filesystem::exists(ChildTemporary(pid)));

    HeartbeatStorage storage(kHeartbeatKey, GetSystemLogger(), file_system_);
    ASSERT_TRUE(storage.WriteHeartbeats(ParentRecord()));
    EXPECT_FALSE(std::filesystem::exists(ChildTemporary(pid)));
    EXPECT_THAT(Temporaries(), IsEmpty());
    EXPECT_EQ(Stored(), ParentRecord());
    EXPECT_THAT(log_.lines(), IsEmpty());
  }

  TempDir root_;
  FaultInjectingFileSystem file_system_;
  nimbus::test_support::TestLogCapture log_;
};

// The child is in the middle of its write when this process's storage makes
// its first write, which cleans up. The child's temporary file must survive
// it, and the child's write then succeeds (it replaces last, so its record
// wins).
TEST_F(HeartbeatStorageWritersTest, LiveWritersTemporaryIsNeverRemoved) {
  WriterChild child;
  ASSERT_TRUE(child.Start(root_.path().native(), kForeignProcessId));
  ASSERT_TRUE(std::filesystem::exists(ChildTemporary(kForeignProcessId)));

  HeartbeatStorage storage(kHeartbeatKey, GetSystemLogger(), file_system_);
  file_system_.ClearCalls();
  ASSERT_TRUE(storage.WriteHeartbeats(ParentRecord()));
  EXPECT_THAT(file_system_.calls(), ::testing::Contains("remove-if-unused"))
      << "the clean-up did not look at the child's file";
  EXPECT_TRUE(std::filesystem::exists(ChildTemporary(kForeignProcessId)));
  EXPECT_EQ(Stored(), ParentRecord());

  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(Stored(), ChildRecord());
  EXPECT_THAT(Temporaries(), IsEmpty());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageWritersTest, EndedWritersTemporaryIsRemoved) {
  ExpectEndedWritersTemporaryRemoved(kForeignProcessId);
}

// Also when the id in its name is one that a running process has (this
// one's: the id was reused).
TEST_F(HeartbeatStorageWritersTest, EndedWritersTemporaryWithAReusedIdIsRemoved) {
  ExpectEndedWritersTemporaryRemoved(FileSystem::Default().CurrentProcessId());
}

}  // namespace
}  // namespace writer_child
}  // namespace heartbeat
}  // namespace nimbus
