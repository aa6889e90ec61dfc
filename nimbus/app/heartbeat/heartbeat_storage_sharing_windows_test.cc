// The heartbeat file is replaced while another handle has it open: a second
// instance of the program reading it, or another program. Readers that allow
// deletion never stop a write; a reader that does not is waited for a bounded
// number of times, and the write succeeds once it lets go in time.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/runtime/fault_injecting_file_system.h"
#include "nimbus/app/runtime/test_log_capture.h"
#include "testing/child_process.h"

namespace nimbus {
namespace heartbeat {
namespace {

using LogLine = TestLogCapture::Line;
using kinly::testing::UniqueHandle;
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

  app_test::TempDirectory root_;
  WaitHookFileSystem file_system_;
  TestLogCapture log_;
};

TEST_F(HeartbeatStorageSharingTest, ReadersThatAllowDeletionNeverStopAWrite) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));

  // A second instance's storage in the middle of its read.
  {
    std::unique_ptr<ReadableFile> reader = FileSystem::Default().OpenForReading(storage.path());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(storage.WriteHeartbeats(Record("11")));
    EXPECT_EQ(ReadBack(storage), Record("11"));
  }
  // Another program's reader that allows deletion.
  {
    UniqueHandle reader =
        OpenReader(storage.path(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_TRUE(storage.WriteHeartbeats(Record("12")));
    EXPECT_EQ(ReadBack(storage), Record("12"));
  }
  EXPECT_THAT(file_system_.sleeps(), IsEmpty());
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
  std::filesystem::path temp(storage.path());
  temp += ".tmp";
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
