// The records of the heartbeat kill-loop test: a child process writes
// `KillLoopState(1)`, `KillLoopState(2)`, ... one after the other, each a
// read-modify-write of the stored record, and the parent kills it at random
// moments. Record k is a pure function of k, so the parent can tell which
// record a file holds and that it is exactly what was written. Records grow
// and shrink (one to three agents, up to 30 days each) so that a torn file
// could not pass for a whole one.
#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_KILL_LOOP_STATES_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_KILL_LOOP_STATES_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/file_system.h"

namespace nimbus {
namespace heartbeat {
namespace kill_loop {

// The heartbeat key of the kill loop's file.
constexpr char kHeartbeatKey[] = "kill.loop";
// What the child prints once its storage is ready and the loop begins.
constexpr char kStartedLine[] = "started";

// "YYYY-MM-DD" of `days` after 2026-01-01 (proleptic Gregorian calendar).
inline std::string DayText(int64_t days) {
  // Days since 0000-03-01, then split into eras of 400 years.
  const int64_t z = days + 739922;  // 2026-01-01 is day 739922 of that count
  const int64_t era = z / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 -
                                            year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return text;
}

// The inverse of DayText: days from 2026-01-01 to the "YYYY-MM-DD" `text`,
// or -1 when it is not such a date on or after that day.
inline int64_t DayNumber(const std::string& text) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 ||
      month < 1 || month > 12 || day < 1 || day > 31) {
    return -1;
  }
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = y / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const int64_t days = era * 146097 + day_of_era - 739922;
  return days >= 0 && DayText(days) == text ? days : -1;
}

// Record k (k >= 1); record 0 is the empty record of a file never written.
inline StoredHeartbeats KillLoopState(int64_t k) {
  StoredHeartbeats value;
  if (k <= 0) return value;
  value.last_logged_date = DayText(k);
  const int agents = 1 + static_cast<int>(k % 3);
  for (int agent = 0; agent < agents; ++agent) {
    std::vector<std::string>& dates =
        value.heartbeats["kinly-kill-loop/" + std::to_string(agent) + " (x64)"];
    const int64_t span = (k + agent * 7) % 30 + 1;
    for (int64_t day = k - span + 1; day <= k; ++day) {
      if (day >= 1) dates.push_back(DayText(day));
    }
  }
  return value;
}

// Which record `value` is (0: the empty record), or -1 when it is none of
// them exactly.
inline int64_t KillLoopIndex(const StoredHeartbeats& value) {
  if (value == StoredHeartbeats()) return 0;
  const int64_t k = DayNumber(value.last_logged_date);
  return k >= 1 && KillLoopState(k) == value ? k : -1;
}

// A file system whose local application-data folder is `folder`.
class FolderFileSystem : public FileSystemWrapper {
 public:
  explicit FolderFileSystem(const NativeString& folder)
      : FileSystemWrapper(FileSystem::Default()), folder_(folder) {}
  int32_t LocalAppDataFolder(NativeString* path) override {
    *path = folder_;
    return 0;
  }

 private:
  const NativeString folder_;
};

}  // namespace kill_loop
}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_KILL_LOOP_STATES_H_
