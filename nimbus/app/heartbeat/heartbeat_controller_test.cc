#include "nimbus/app/heartbeat/heartbeat_controller.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_test_support.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/app/runtime/test_log_capture.h"

namespace nimbus {
namespace heartbeat {
namespace {

using app_test::ReadFileBytes;
using app_test::ScopedAppDataFolder;
using app_test::WriteFileBytes;
using heartbeat_test::FakeDateProvider;
using heartbeat_test::MayDay;
using heartbeat_test::ReadStored;
using heartbeat_test::WriteStored;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kKey[] = "com.kinly.app.controller";
constexpr char kAgent[] = "kinly-test/1";

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteLibraryRegistry();
    SetLibraryVersion("kinly-test", "1");
  }
  void TearDown() override { DeleteLibraryRegistry(); }

  std::unique_ptr<HeartbeatController> MakeController() {
    return std::make_unique<HeartbeatController>(kKey, GetSystemLogger(),
                                                 dates_);
  }
  // Logs one heartbeat and waits until its job has run.
  void LogAndWait(HeartbeatController& controller) {
    controller.LogHeartbeat();
    ASSERT_TRUE(controller.WaitForPendingJobs());
  }
  StoredHeartbeats Stored() { return ReadStored(kKey); }
  void Store(const StoredHeartbeats& value) { WriteStored(kKey, value); }

  ScopedAppDataFolder folder_;
  TestLogCapture log_;
  FakeDateProvider dates_;
};

TEST_F(HeartbeatControllerTest, OneHeartbeatPerDay) {
  auto controller = MakeController();
  dates_.Set(MayDay(10));
  LogAndWait(*controller);
  LogAndWait(*controller);
  StoredHeartbeats stored = Stored();
  EXPECT_EQ(stored.last_logged_date, MayDay(10));
  EXPECT_THAT(stored.heartbeats[kAgent], ElementsAre(MayDay(10)));

  dates_.Set(MayDay(11));
  LogAndWait(*controller);
  stored = Stored();
  EXPECT_EQ(stored.last_logged_date, MayDay(11));
  EXPECT_THAT(stored.heartbeats[kAgent], ElementsAre(MayDay(10), MayDay(11)));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatControllerTest, RecordedDayIsCachedWithoutReadingTheFile) {
  auto controller = MakeController();
  LogAndWait(*controller);
  // Had the job read the file again, it would record today into it.
  Store(StoredHeartbeats());
  LogAndWait(*controller);
  EXPECT_EQ(Stored(), StoredHeartbeats());
}

TEST_F(HeartbeatControllerTest, KeepsTheLastThirtyDaysPerAgent) {
  StoredHeartbeats full;
  for (int day = 1; day <= 30; ++day) {
    full.heartbeats[kAgent].push_back(MayDay(day));
  }
  full.heartbeats["other-agent/2"] = {MayDay(1)};
  full.last_logged_date = MayDay(30);
  Store(full);

  auto controller = MakeController();
  dates_.Set(MayDay(31));
  LogAndWait(*controller);
  StoredHeartbeats stored = Stored();
  ASSERT_EQ(stored.heartbeats[kAgent].size(), 30u);
  EXPECT_EQ(stored.heartbeats[kAgent].front(), MayDay(2));
  EXPECT_EQ(stored.heartbeats[kAgent].back(), MayDay(31));
  EXPECT_THAT(stored.heartbeats["other-agent/2"], ElementsAre(MayDay(1)));
}

// A record dated today or later, under any agent, blocks recording.
TEST_F(HeartbeatControllerTest, StoredDateTodayOrLaterRecordsNothing) {
  const struct {
    const char* name;
    std::string stored_date;
  } kCases[] = {
      {"clock set back", MayDay(20)},
      {"another agent recorded today", MayDay(10)},
  };
  for (const auto& test_case : kCases) {
    StoredHeartbeats before;
    before.last_logged_date = test_case.stored_date;
    before.heartbeats["other-agent/2"] = {test_case.stored_date};
    Store(before);
    auto controller = MakeController();
    dates_.Set(MayDay(10));
    LogAndWait(*controller);
    EXPECT_EQ(Stored(), before) << test_case.name;
  }
}

TEST_F(HeartbeatControllerTest, FailedWriteIsRetriedByTheNextHeartbeat) {
  auto controller = MakeController();
  std::filesystem::path temp(controller->storage().path());
  temp += ".tmp";
  std::filesystem::create_directory(temp);
  WriteFileBytes(temp / "occupied", "x");
  LogAndWait(*controller);
  EXPECT_EQ(Stored(), StoredHeartbeats());
  EXPECT_THAT(log_.lines(),
              ElementsAre(TestLogCapture::Line{
                  kLogLevelError, "Unable to open '" +
                                      controller->storage().path_utf8() +
                                      "' for writing."}));

  std::filesystem::remove_all(temp);
  LogAndWait(*controller);
  EXPECT_THAT(Stored().heartbeats[kAgent], ElementsAre(MayDay(10)));
}

// Destroying the controller while jobs are queued or running leaves either
// the earlier record or the complete new one, never a damaged file.
TEST_F(HeartbeatControllerTest, DestructionNeverLeavesADamagedFile) {
  StoredHeartbeats before;
  before.last_logged_date = MayDay(9);
  before.heartbeats[kAgent] = {MayDay(9)};
  Store(before);
  StoredHeartbeats after = before;
  after.last_logged_date = MayDay(10);
  after.heartbeats[kAgent].push_back(MayDay(10));

  for (int round = 0; round < 20; ++round) {
    Store(before);
    auto controller = MakeController();
    controller->LogHeartbeat();
    controller.reset();
    EXPECT_THAT(Stored(), AnyOf(before, after)) << "round " << round;
  }
}

TEST_F(HeartbeatControllerTest, NoJobsRunAfterShutdown) {
  auto controller = MakeController();
  controller->Shutdown();
  controller->LogHeartbeat();
  EXPECT_FALSE(controller->WaitForPendingJobs());
  controller.reset();
  EXPECT_EQ(Stored(), StoredHeartbeats());
}

// Days since 1970-01-01 to a civil date, computed independently of the C
// library's calendar functions.
std::string CivilDate(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lld", year, month, day);
  return text;
}

std::string TodayUtc() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return CivilDate(seconds / 86400);
}

TEST(DateProviderImplTest, GivesTodaysUtcDate) {
  EXPECT_EQ(CivilDate(0), "1970-01-01");
  EXPECT_EQ(CivilDate(20513), "2026-03-01");
  const std::string before = TodayUtc();
  const std::string date = DateProviderImpl().GetDate();
  const std::string after = TodayUtc();
  EXPECT_THAT(date, AnyOf(before, after));
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
