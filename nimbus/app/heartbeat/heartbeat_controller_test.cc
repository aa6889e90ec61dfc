/*
 * Drives a HeartbeatController against a heartbeat file in a scoped application-data folder and
 * checks what ends up in that file. A typical test seeds the file with Store or raw bytes, sets
 * the day on the fake date provider, logs through LogAndWait and compares what Stored reads back.
 * Waiting matters because the recording happens in a job, so a read without it could see the
 * earlier record. The library registry is shared by the whole process and supplies the user agent,
 * so the fixture resets it around each test. The last test checks the real date provider against
 * separate calendar arithmetic.
 */
#include "nimbus/app/heartbeat/heartbeat_controller.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_test_support.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace heartbeat {
namespace {

using kinly::test_support::ReadExistingFileBytes;
using kinly::test_support::WriteFileBytes;
using nimbus::test_support::ScopedAppDataFolder;
using test_support::BuildFile;
using test_support::FakeDateProvider;
using test_support::MayDay;
using test_support::ReadStored;
using test_support::WriteStored;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kKey[] = "com.kinly.app.controller";
// Must match the name and version registered in SetUp, joined by a slash; otherwise lookups under
// this agent find no dates.
constexpr char kAgent[] = "kinly-test/1";

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears libraries registered earlier in the process, which would otherwise become part of the
    // agent string.
    DeleteLibraryRegistry();
    SetLibraryVersion("kinly-test", "1");
  }
  void TearDown() override { DeleteLibraryRegistry(); }

  // Tests move dates_ after this call and expect the controller to notice, so it works with the
  // fixture's object and must not outlive the fixture.
  std::unique_ptr<HeartbeatController> MakeController() {
    return std::make_unique<HeartbeatController>(kKey, GetSystemLogger(),
                                                 dates_, folder_);
  }
  // Logs one heartbeat and waits until its job has run.
  void LogAndWait(HeartbeatController& controller) {
    controller.LogHeartbeat();
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(controller.WaitForPendingJobs());
  }
  StoredHeartbeats Stored() { return ReadStored(kKey, folder_); }
  void Store(const StoredHeartbeats& value) { WriteStored(kKey, value, folder_); }

  // Declared first and therefore destroyed last, after the log capture and the date provider.
  ScopedAppDataFolder folder_;
  nimbus::test_support::TestLogCapture log_;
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
  // Still being empty shows that the second heartbeat neither recorded today again nor wrote back
  // remembered history.
  EXPECT_EQ(Stored(), StoredHeartbeats());
}

// Day `n` of a run of distinct, ascending dates in 2026 (n below 336).
std::string RunDay(int n) {
  char text[32];
  // Months are cut to 28 days so that every result is a real date: n = 28 gives 2026-02-01 and n =
  // 335 gives 2026-12-28. Zero padding makes text order equal date order.
  std::snprintf(text, sizeof(text), "2026-%02d-%02d", 1 + n / 28, 1 + n % 28);
  return text;
}

std::vector<std::string> RunDays(int first, int count) {
  std::vector<std::string> days;
  for (int n = first; n < first + count; ++n) days.push_back(RunDay(n));
  return days;
}

// Adding today keeps the newest 30 days of the current agent, however many
// the file held for it (one long list written elsewhere, or two tables of the
// agent merged on read). Other agents' lists are left alone.
TEST_F(HeartbeatControllerTest, KeepsTheLastThirtyDaysPerAgent) {
  // Longer than the limit on purpose, so that trimming applied to the wrong agent would show.
  const std::vector<std::string> kOtherAgentDays = RunDays(0, 35);
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> agent_tables;
  } kCases[] = {
      {"29 days", {RunDays(0, 29)}},
      {"30 days", {RunDays(0, 30)}},
      {"35 days written elsewhere", {RunDays(0, 35)}},
      {"two tables, 21 days in all", {RunDays(0, 11), RunDays(11, 10)}},
      {"two tables, 40 days in all", {RunDays(0, 20), RunDays(20, 20)}},
  };
  // This is 2026-04-17, later than any stored day (the last is n = 39), so the stored record never
  // blocks recording.
  const std::string today = RunDay(100);
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    std::vector<std::string> expected;
    for (const auto& table : test_case.agent_tables) {
      entries.push_back({kAgent, table});
      expected.insert(expected.end(), table.begin(), table.end());
    }
    entries.push_back({"other-agent/2", kOtherAgentDays});
    expected.push_back(today);
    // Mirrors the trimming expected of the controller: 35 stored days plus today make 36, so the
    // oldest 6 go; 20 + 20 + 1 make 41, so 11 go; 21 + 1 stay whole.
    if (expected.size() > kMaxDatesPerAgent) {
      expected.erase(expected.begin(),
                     expected.end() - static_cast<long>(kMaxDatesPerAgent));
    }
    {
      HeartbeatStorage storage(kKey, GetSystemLogger(), folder_);
      // Raw bytes are needed because the heartbeats map holds one list per agent and cannot
      // express two tables for the same one. The date passed is the entry just before today, the
      // agent's newest stored day.
      WriteFileBytes(std::filesystem::path(storage.path()),
                     BuildFile(expected.end()[-2], entries));
    }

    // A fresh controller per case, since one that had already recorded this same day would skip
    // the file.
    auto controller = MakeController();
    dates_.Set(today);
    LogAndWait(*controller);
    StoredHeartbeats stored = Stored();
    EXPECT_EQ(stored.last_logged_date, today);
    EXPECT_EQ(stored.heartbeats[kAgent], expected);
    EXPECT_EQ(stored.heartbeats["other-agent/2"], kOtherAgentDays);
  }
  EXPECT_THAT(log_.lines(), IsEmpty());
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
    // The new controller has no remembered day, so only the stored date can stop it from
    // recording.
    auto controller = MakeController();
    dates_.Set(MayDay(10));
    LogAndWait(*controller);
    EXPECT_EQ(Stored(), before) << test_case.name;
  }
}

TEST_F(HeartbeatControllerTest, FailedWriteIsRetriedByTheNextHeartbeat) {
  auto controller = MakeController();
  const std::filesystem::path temp(controller->storage().temporary_path());
  std::filesystem::create_directory(temp);
  // A directory with something in it occupies the temporary path, so the writer can neither open
  // that path as a file nor clear it with a plain remove.
  WriteFileBytes(temp / "occupied", "x");
  LogAndWait(*controller);
  EXPECT_EQ(Stored(), StoredHeartbeats());
  EXPECT_THAT(log_.lines(),
              ElementsAre(nimbus::test_support::TestLogCapture::Line{
                  kLogLevelError, "Unable to open '" +
                                      controller->storage().path_utf8() +
                                      "' for writing."}));

  std::filesystem::remove_all(temp);
  // Same controller, same day: this records only if the failed attempt did not mark the day as
  // done.
  LogAndWait(*controller);
  EXPECT_THAT(Stored().heartbeats[kAgent], ElementsAre(MayDay(10)));
}

// A record that cannot be read is not taken for an empty one: the job writes
// nothing, so the history it could not see stays, and the next heartbeat
// records today beside it once the file reads again.
TEST_F(HeartbeatControllerTest, UnreadableRecordIsNeverWrittenOver) {
  StoredHeartbeats history;
  // Well before the fake date, so the date check alone would let today be recorded.
  history.last_logged_date = "2000-01-01";
  history.heartbeats["old-agent/1"] = {"2000-01-01"};
  Store(history);
  FaultInjectingFileSystem faults(folder_);
  HeartbeatController controller(kKey, GetSystemLogger(), dates_, faults);
  const std::string bytes = ReadExistingFileBytes(controller.storage().path());
  for (auto operation : {FaultInjectingFileSystem::Operation::kOpenForReading,
                         FaultInjectingFileSystem::Operation::kSize,
                         FaultInjectingFileSystem::Operation::kRead}) {
    SCOPED_TRACE(static_cast<int>(operation));
    faults.Fail(operation, 1);
    faults.ClearCalls();
    LogAndWait(controller);
    // Checked besides the bytes, because rewriting identical content would pass the comparison
    // below.
    EXPECT_THAT(faults.calls(), ::testing::Not(::testing::Contains("open-for-writing")));
    EXPECT_EQ(ReadExistingFileBytes(controller.storage().path()), bytes);
  }
  // The same controller now reads successfully, which also shows that the failed reads did not
  // make it remember today as recorded.
  LogAndWait(controller);
  StoredHeartbeats stored = Stored();
  EXPECT_EQ(stored.heartbeats["old-agent/1"], history.heartbeats["old-agent/1"]);
  EXPECT_THAT(stored.heartbeats[kAgent], ElementsAre(MayDay(10)));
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
    // Puts the older record back, since a round that managed to write would leave nothing to
    // record for the next.
    Store(before);
    auto controller = MakeController();
    controller->LogHeartbeat();
    // Deliberately no wait before this, so destruction races the job; repeating the round gives
    // different timings a chance.
    controller.reset();
    EXPECT_THAT(Stored(), AnyOf(before, after)) << "round " << round;
  }
}

TEST_F(HeartbeatControllerTest, NoJobsRunAfterShutdown) {
  auto controller = MakeController();
  controller->Shutdown();
  controller->LogHeartbeat();
  // LogAndWait cannot be used here, as it asserts that waiting succeeds.
  EXPECT_FALSE(controller->WaitForPendingJobs());
  controller.reset();
  EXPECT_EQ(Stored(), StoredHeartbeats());
}

// Days since 1970-01-01 to a civil date, computed independently of the C
// library's calendar functions.
std::string CivilDate(long long days) {
  // Moves the origin to 0000-03-01. Years that start in March have the leap day at their end, so
  // month lengths follow one formula. For day 0 this gives 719468, which is era 4 and day 135080
  // of that era.
  days += 719468;
  // Division truncates toward zero, so negative counts are shifted first to round down.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of the year gives 10, which becomes January below, with
  // day 306 - 306 + 1 = 1.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year: 369 + 1600 + 1 = 1970.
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
  // Fixed dates check the helper itself before it is used to judge the provider.
  EXPECT_EQ(CivilDate(0), "1970-01-01");
  EXPECT_EQ(CivilDate(20513), "2026-03-01");
  // Sampling on both sides of the call keeps the test valid when midnight UTC passes in between.
  const std::string before = TodayUtc();
  const std::string date = DateProviderImpl().GetDate();
  const std::string after = TodayUtc();
  EXPECT_THAT(date, AnyOf(before, after));
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
