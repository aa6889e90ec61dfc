// A heartbeat write that runs out of disk space (the temporary file is a link
// to /dev/full) keeps the earlier file and removes the temporary one.

#include <filesystem>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace heartbeat {
namespace {

using LogLine = nimbus::test_support::TestLogCapture::Line;
using nimbus::test_support::ScopedAppDataFolder;
using ::testing::ElementsAre;

TEST(HeartbeatStorageDiskFullTest, FailedWriteKeepsTheEarlierContent) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScopedAppDataFolder folder;
  nimbus::test_support::TestLogCapture log;
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder);
  StoredHeartbeats before;
  before.last_logged_date = "2026-05-10";
  before.heartbeats["agent/1"] = {"2026-05-10"};
  ASSERT_TRUE(storage.WriteHeartbeats(before));

  const std::filesystem::path temp(storage.temporary_path());
  std::filesystem::create_symlink("/dev/full", temp);
  StoredHeartbeats after = before;
  after.last_logged_date = "2026-05-11";
  after.heartbeats["agent/1"].push_back("2026-05-11");
  EXPECT_FALSE(storage.WriteHeartbeats(after));
  // The failed temporary file is removed (here: the link).
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));

  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, before);
  EXPECT_THAT(log.lines(),
              ElementsAre(LogLine{kLogLevelError, "Unable to write '" +
                                                      storage.path_utf8() +
                                                      "'."}));
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
