// The heartbeat storage and controller against the user's real local
// application-data folder (under Wine: the prefix's AppData\Local). Each run
// uses its own key and removes its file afterwards.

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/app_data_dir.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace heartbeat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Works in the user's real folder, so a test must set file_ once it knows the path; TearDown
// deletes only that file.
class LocalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream key;
    // A random key keeps a run away from real heartbeat files and from other runs.
    key << "com.kinly.test." << std::hex << std::random_device()();
    key_ = key.str();
  }
  void TearDown() override {
    std::error_code ignored;
    // file_ is empty if a test stopped before learning its path. The error_code overload keeps a
    // failed removal from throwing.
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
  }

  std::string key_;
  std::filesystem::path file_;
  nimbus::test_support::TestLogCapture log_;
};

TEST_F(LocalFolderTest, FileLivesInTheLocalApplicationDataFolder) {
  platform::NativeString local;
  ASSERT_EQ(FileSystem::Default().LocalAppDataFolder(&local), 0);
  ASSERT_FALSE(local.empty());

  HeartbeatStorage storage(key_, GetSystemLogger());
  // Set before the checks that follow, so the file is removed even if one of them ends the test.
  file_ = std::filesystem::path(storage.path());
  EXPECT_EQ(storage.path_utf8(), NativeToUtf8(local) + "/nimbus-heartbeat/" +
                                     HeartbeatStorage::FileNameForKey(key_));
  // Nothing has been written yet, so constructing the storage is what creates the file.
  EXPECT_TRUE(std::filesystem::exists(file_));

  StoredHeartbeats value;
  value.last_logged_date = "2026-05-10";
  value.heartbeats["agent/1"] = {"2026-05-09", "2026-05-10"};
  ASSERT_TRUE(storage.WriteHeartbeats(value));
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, value);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(LocalFolderTest, ControllerRecordsTodayUnderTheUserAgent) {
  DeleteLibraryRegistry();
  SetLibraryVersion("kinly-test", "1");
  DateProviderImpl dates;
  {
    // The inner scope destroys the controller before a separate storage reads the file back.
    HeartbeatController controller(key_, GetSystemLogger(), dates);
    file_ = std::filesystem::path(controller.storage().path());
    controller.LogHeartbeat();
    ASSERT_TRUE(controller.WaitForPendingJobs());
  }
  HeartbeatStorage storage(key_, GetSystemLogger());
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_FALSE(read.last_logged_date.empty());
  // Comparing with the stored date instead of a freshly computed one keeps the test independent of
  // the actual day and of midnight passing.
  EXPECT_THAT(read.heartbeats["kinly-test/1"],
              ElementsAre(read.last_logged_date));
  EXPECT_THAT(log_.lines(), IsEmpty());
  DeleteLibraryRegistry();
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
