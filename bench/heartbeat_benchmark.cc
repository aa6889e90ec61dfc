// Growth of the heartbeat log job with the size of the file it rewrites.
// The file holds N user agents with kMaxDatesPerAgent (30) dates each (N = 1,
// 30, 300; the current user agent is one of them); each iteration is one
// day's job: LogHeartbeat() on a new day, timed until the job has run (read
// the file, append today to the current agent and drop its oldest day, write
// the whole file again and put it in place). The stored size stays the same
// from one iteration to the next.
//
// Two file-system seams: "platform" (the real one: the write is flushed to
// the device, then renamed into place and the folder synced) and "no-flush"
// (the same files, with the device flushes skipped), which shows the job's own
// work without the device's flush time. Counters: the file's size and the
// wall time per stored date (time_per_date, in seconds) and the CPU time of
// the whole process (the job's thread included) per stored date
// (cpu_ns_per_date); a growth that is linear or better keeps them flat or
// falling as N grows.
//
// Wall time is what counts here (the job runs on the controller's thread);
// the machine may be shared, so use repetitions and medians:
//   build/host-release/bench/heartbeat_benchmark --benchmark_repetitions=5
// and prints a closing table (see peer_table.h and ClosingRows below).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/date_provider.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"
#include "peer_table.h"

namespace {

using nimbus::heartbeat::HeartbeatController;
using nimbus::heartbeat::HeartbeatStorage;
using nimbus::heartbeat::kMaxDatesPerAgent;
using nimbus::heartbeat::StoredHeartbeats;

// "YYYY-MM-DD" of day `n` counted from 2000-01-01 (a 360-day calendar is
// enough: the dates only need to grow in text order).
std::string Date(int n) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", 2000 + n / 360, 1 + (n / 30) % 12,
                1 + n % 30);
  return text;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A new day on every call of Advance().
class SteppingDates : public nimbus::heartbeat::DateProvider {
 public:
  explicit SteppingDates(int first) : day_(first) {}
  std::string GetDate() const override { return Date(day_.load()); }
  void Advance() { day_.fetch_add(1); }

 private:
  std::atomic<int> day_;
};

// Another file system's files, with every flush to the device skipped.
class NoFlushFileSystem : public nimbus::FileSystemWrapper {
 public:
  explicit NoFlushFileSystem(nimbus::FileSystem& target) : FileSystemWrapper(target) {}

  std::unique_ptr<nimbus::WritableFile> OpenForWriting(const nimbus::NativeString& path) override {
    std::unique_ptr<nimbus::WritableFile> file = target().OpenForWriting(path);
    if (!file) return nullptr;
    return std::make_unique<NoFlushFile>(std::move(file));
  }
  bool SyncFolder(const nimbus::NativeString&) override { return true; }

 private:
  class NoFlushFile : public nimbus::WritableFile {
   public:
    explicit NoFlushFile(std::unique_ptr<nimbus::WritableFile> file) : file_(std::move(file)) {}
    bool Append(const void* data, size_t size) override { return file_->Append(data, size); }
    bool Sync() override { return true; }
    bool Close() override { return file_->Close(); }

   private:
    std::unique_ptr<nimbus::WritableFile> file_;
  };
};

void BM_HeartbeatLogJob(benchmark::State& state) {
  const int agents = static_cast<int>(state.range(0));
  const bool flush = state.range(1) == 0;
  state.SetLabel(flush ? "platform" : "no-flush");
  nimbus::LogSetLevel(nimbus::kLogLevelError);
  nimbus::test_support::ScopedAppDataFolder app_data;
  NoFlushFileSystem no_flush(app_data);
  nimbus::FileSystem& file_system = flush ? static_cast<nimbus::FileSystem&>(app_data) : no_flush;
  const std::string key = "bench.heartbeat";

  // N agents (the current one among them), 30 days each, all before the
  // first day the controller sees.
  StoredHeartbeats stored;
  stored.last_logged_date = Date(kMaxDatesPerAgent - 1);
  for (int i = 0; i < agents; ++i) {
    char name[96];
    std::snprintf(name, sizeof(name),
                  "nimbus-cpp/12.0.0 nimbus-flutter-core/3.8.1 agent-%04d fire-os/windows", i);
    std::vector<std::string>& dates =
        stored.heartbeats[i == 0 ? nimbus::UserAgent() : std::string(name)];
    for (size_t d = 0; d < kMaxDatesPerAgent; ++d) dates.push_back(Date(static_cast<int>(d)));
  }
  {
    HeartbeatStorage storage(key, nimbus::GetSystemLogger(), file_system);
    if (!storage.WriteHeartbeats(stored)) {
      state.SkipWithError("writing the stored heartbeats failed");
      return;
    }
  }

  SteppingDates dates(kMaxDatesPerAgent);
  HeartbeatController controller(key, nimbus::GetSystemLogger(), dates, file_system);
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    controller.LogHeartbeat();
    controller.WaitForPendingJobs();
    dates.Advance();
  }
  const double cpu_seconds = ProcessCpuSeconds() - cpu_start;

  // Check that the jobs really recorded: the current agent still has 30 days,
  // the last of them the last day logged.
  StoredHeartbeats after;
  controller.RunJob([&after](HeartbeatStorage& storage, const nimbus::heartbeat::DateProvider&) {
    storage.ReadHeartbeats(&after);
  });
  controller.WaitForPendingJobs();
  const std::vector<std::string>& mine = after.heartbeats[nimbus::UserAgent()];
  if (after.heartbeats.size() != static_cast<size_t>(agents) ||
      mine.size() != kMaxDatesPerAgent || mine.back() != after.last_logged_date ||
      after.last_logged_date <= Date(kMaxDatesPerAgent - 1)) {
    state.SkipWithError("the log jobs did not record as expected");
    return;
  }
  std::error_code error;
  const auto bytes = std::filesystem::file_size(
      std::filesystem::u8path(controller.storage().path_utf8()), error);
  state.counters["file_bytes"] = error ? 0 : static_cast<double>(bytes);
  state.counters["dates"] = static_cast<double>(agents * kMaxDatesPerAgent);
  // The CPU time of all threads (the job's thread included) per stored date:
  // less disturbed by other programs on the machine than the wall time.
  state.counters["cpu_ns_per_date"] =
      cpu_seconds * 1e9 / static_cast<double>(state.iterations()) / (agents * kMaxDatesPerAgent);
  // Wall time per stored date: the growth curve.
  state.counters["time_per_date"] = benchmark::Counter(
      static_cast<double>(agents * kMaxDatesPerAgent),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HeartbeatLogJob)
    ->ArgNames({"agents", "seam"})
    ->ArgsProduct({{1, 30, 300}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The closing table: the job's cost per stored date at 300 agents against 30
// (about 1 when linear, below when better). CPU time of the whole process
// without device flushes is the figure least disturbed by the machine; the
// wall time with flushes is shown for reference.
std::vector<kinly_bench::PeerRow> ClosingRows() {
  std::vector<kinly_bench::PeerRow> rows;
  rows.push_back({"heartbeat log job CPU per date, 300 vs 30 agents",
                  "BM_HeartbeatLogJob/agents:300/seam:1/real_time",
                  "BM_HeartbeatLogJob/agents:30/seam:1/real_time", 1.5, "cpu_ns_per_date"});
  rows.push_back({"heartbeat log job wall per date, 300 vs 30 agents",
                  "BM_HeartbeatLogJob/agents:300/seam:1/real_time",
                  "BM_HeartbeatLogJob/agents:30/seam:1/real_time", 1.5, "time_per_date", 1e9});
  rows.push_back({"heartbeat log job wall per date (flushed), 300 vs 30",
                  "BM_HeartbeatLogJob/agents:300/seam:0/real_time",
                  "BM_HeartbeatLogJob/agents:30/seam:0/real_time", 0, "time_per_date", 1e9});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (!kinly_bench::ReadBenchmarkFlags(&argc, argv)) return 1;
  return kinly_bench::RunWithPeerTable(ClosingRows());
}
