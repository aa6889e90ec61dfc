// The road of a request, natively: initializeApp and initializeCore encoded
// with the bridge's codec, delivered by the in-process messenger to the core
// plugin's handlers, answered from the real app model, and the reply decoded.
// Each request is timed on its own; the figures are the median (p50) and the
// 99th percentile (p99) over all timed requests of a run, in microseconds:
//   - initializeApp for an app that exists (goal: p50 <= 50 us);
//   - initializeApp for a new app (created, then deleted untimed);
//   - initializeCore with 1, 10, 100 and 1,000 apps (growth: us per app);
//   - idle apps at scale: with 1, 100, 1,000 and 10,000 apps made and their
//     first heartbeat done, the heap bytes per app (glibc's count of bytes in
//     use), the threads of the process, and initializeApp for a new app.
// Heartbeat files go to a private temporary folder.
//
// Each of them runs twice: with the platform's file system (seam "platform")
// and with one that waits kSlowFileDelay before every read, write and replace
// of a heartbeat file (seam "slow"). The heartbeat file is read and written
// only by jobs on each app's own heartbeat thread, so the caller's p50/p99
// must be the same with both seams. To give those jobs something to do while
// requests are timed, kBusyApps further apps are created just before the
// timed loop; their first heartbeat jobs (a read, a write, a replace: about
// 3 x kSlowFileDelay each with the slow seam) run while the requests are
// timed. The counter heartbeat_file_ops counts the file operations that the
// jobs made during the timed loop.
//
// Creating a new app builds its heartbeat storage, which creates the folder
// and an empty heartbeat file on the caller's thread; the "new app" benchmark
// with the slow seam (which then also waits before that creation) shows what
// that costs the caller.
//
//   build/host-release/bench/request_benchmark --benchmark_repetitions=3
//
// Prints a closing table (see peer_table.h and ClosingRows below).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_options.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/scheduler.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/channel_names.h"
#include "nimbus_core_windows/messages.h"
#include "nimbus_core_windows/nimbus_core_plugin.h"
#include "peer_table.h"
#include "testing/in_process_messenger.h"

namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;
using nimbus_core_windows::PigeonNimbusOptions;

constexpr std::chrono::milliseconds kSlowFileDelay{20};
constexpr int kBusyApps = 20;

// Another file system (the platform's, in a private app-data folder), slowed
// down: every heartbeat file read, write and replace first waits
// kSlowFileDelay (and so does creating the empty file when `slow_creation`).
// Counts the calls it slowed down.
class SlowFileSystem : public nimbus::FileSystemWrapper {
 public:
  SlowFileSystem(nimbus::FileSystem& target, bool slow_creation)
      : FileSystemWrapper(target), slow_creation_(slow_creation) {}

  std::unique_ptr<nimbus::ReadableFile> OpenForReading(const nimbus::NativeString& path) override {
    Wait();
    return target().OpenForReading(path);
  }
  std::unique_ptr<nimbus::WritableFile> OpenForWriting(const nimbus::NativeString& path) override {
    Wait();
    return target().OpenForWriting(path);
  }
  nimbus::RenameResult RenameFile(const nimbus::NativeString& source,
                                  const nimbus::NativeString& to) override {
    Wait();
    return target().RenameFile(source, to);
  }
  bool CreateFileIfMissing(const nimbus::NativeString& path) override {
    if (slow_creation_) Wait();
    return target().CreateFileIfMissing(path);
  }

  int64_t calls() const { return calls_.load(); }
  // Off: the calls are only counted (for setting up many apps quickly).
  void set_slow(bool slow) { slow_.store(slow); }

 private:
  void Wait() {
    calls_.fetch_add(1);
    if (slow_.load()) std::this_thread::sleep_for(kSlowFileDelay);
  }

  const bool slow_creation_;
  std::atomic<bool> slow_{true};
  std::atomic<int64_t> calls_{0};
};

// The file-system seam of a benchmark, in a private app-data folder: its
// argument 0 is the platform's, 1 the slow one. Counts the heartbeat file
// operations of the platform seam too, so that both report the same counter.
class Seam {
 public:
  Seam(int64_t kind, bool slow_creation)
      : slow_(kind == 1), file_system_(app_data_, slow_creation) {
    if (!slow_) counting_.emplace(app_data_);
  }
  nimbus::FileSystem& file_system() {
    if (slow_) return file_system_;
    return *counting_;
  }
  int64_t calls() const { return slow_ ? file_system_.calls() : counting_->calls(); }
  // Whether the slow seam waits (it always counts).
  void set_slow(bool slow) { file_system_.set_slow(slow); }
  static const char* Name(int64_t kind) { return kind == 1 ? "slow" : "platform"; }

 private:
  // Counts without waiting.
  class Counting : public nimbus::FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<nimbus::ReadableFile> OpenForReading(const nimbus::NativeString& p) override {
      calls_.fetch_add(1);
      return target().OpenForReading(p);
    }
    std::unique_ptr<nimbus::WritableFile> OpenForWriting(const nimbus::NativeString& p) override {
      calls_.fetch_add(1);
      return target().OpenForWriting(p);
    }
    nimbus::RenameResult RenameFile(const nimbus::NativeString& s,
                                    const nimbus::NativeString& t) override {
      calls_.fetch_add(1);
      return target().RenameFile(s, t);
    }
    int64_t calls() const { return calls_.load(); }

   private:
    std::atomic<int64_t> calls_{0};
  };

  nimbus::test_support::ScopedAppDataFolder app_data_;
  const bool slow_;
  SlowFileSystem file_system_;
  std::optional<Counting> counting_;
};

// The plugin on an in-process messenger, with a private config folder; one
// per benchmark run. Apps reach their heartbeat files through `file_system`
// (which answers the app-data folder), which must outlive the bridge.
class Bridge {
 public:
  explicit Bridge(nimbus::FileSystem& file_system) {
    nimbus::LogSetLevel(nimbus::kLogLevelError);
    nimbus::DeleteLibraryRegistry();
    nimbus::AppOptions::SetDefaultConfigDirectory(config_.utf8_with_slash());
    nimbus_core_windows::NimbusCorePlugin::Register(
        &messenger_,
        [this](std::unique_ptr<nimbus_core_windows::NimbusCorePlugin> plugin) {
          plugin_ = std::move(plugin);
        },
        file_system);
  }
  ~Bridge() {
    nimbus::DestroyAllApps();
    nimbus::AppOptions::SetDefaultConfigDirectory("");
  }

  // Sends one request and decodes its reply; false when anything failed.
  bool Request(const char* channel, const EncodableValue& message) {
    const flutter::StandardMessageCodec& codec = nimbus_core_windows::test_support::CodecOf(channel);
    std::unique_ptr<std::vector<uint8_t>> bytes = codec.EncodeMessage(message);
    if (!bytes) return false;
    const auto delivery = messenger_.Deliver(channel, *bytes);
    if (!delivery->handled || delivery->replies.size() != 1) return false;
    std::unique_ptr<EncodableValue> reply = codec.DecodeMessage(delivery->replies[0]);
    // A success reply is a list of one element.
    const auto* list = reply ? std::get_if<EncodableList>(reply.get()) : nullptr;
    return list != nullptr && list->size() == 1;
  }

  bool InitializeApp(const std::string& name) {
    const PigeonNimbusOptions options("key-" + name, "app-" + name, "sender", "project");
    return Request(nimbus_core_windows::kInitializeAppChannel,
                   EncodableValue(EncodableList{EncodableValue(name),
                                                EncodableValue(CustomEncodableValue(options))}));
  }

  bool InitializeCore() {
    return Request(nimbus_core_windows::kInitializeCoreChannel, EncodableValue());
  }

  bool Delete(const std::string& name) {
    return Request(nimbus_core_windows::kDeleteChannel,
                   EncodableValue(EncodableList{EncodableValue(name)}));
  }

 private:
  kinly::test_support::TempDir config_;
  kinly::test_support::InProcessMessenger messenger_;
  std::unique_ptr<nimbus_core_windows::NimbusCorePlugin> plugin_;
};

// Per-request latencies of one run, reported as p50 and p99 counters.
class Latencies {
 public:
  template <typename F>
  bool Time(F&& request) {
    const double cpu_start = ThreadCpuMicroseconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = request();
    const auto end = std::chrono::steady_clock::now();
    cpu_us_ += ThreadCpuMicroseconds() - cpu_start;
    samples_.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    return ok;
  }

  // The calling thread's CPU time per request, in microseconds: on a shared
  // machine a long request is more often preempted, which stretches its wall
  // time but not its CPU time.
  double CpuPerRequest() const {
    return samples_.empty() ? 0 : cpu_us_ / static_cast<double>(samples_.size());
  }

  // Sets the counters; answers p50.
  double Report(benchmark::State& state) {
    if (samples_.empty()) return 0;
    std::sort(samples_.begin(), samples_.end());
    auto at = [this](double q) {
      return samples_[std::min(samples_.size() - 1, static_cast<size_t>(q * samples_.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    return at(0.50);
  }

 private:
  static double ThreadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
  }

  std::vector<double> samples_;
  double cpu_us_ = 0;
};

// Waits until every live app's heartbeat jobs scheduled so far have run.
void WaitForHeartbeatJobs() {
  for (nimbus::App* app : nimbus::ListApps()) {
    if (auto controller = app->heartbeat_controller()) controller->WaitForPendingJobs();
  }
}

// Creates kBusyApps apps whose first heartbeat jobs then run on their own
// threads; false when that failed.
bool StartBusyApps(Bridge& bridge) {
  for (int i = 0; i < kBusyApps; ++i) {
    if (!bridge.InitializeApp("busy" + std::to_string(i))) return false;
  }
  return true;
}

// Heartbeat file operations made while the requests were timed.
void ReportFileOps(benchmark::State& state, const Seam& seam, int64_t before) {
  state.counters["heartbeat_file_ops"] = static_cast<double>(seam.calls() - before);
}

void BM_InitializeAppExisting(benchmark::State& state) {
  Seam seam(state.range(0), /*slow_creation=*/false);
  state.SetLabel(Seam::Name(state.range(0)));
  Bridge bridge(seam.file_system());
  if (!bridge.InitializeApp("existing")) state.SkipWithError("first initializeApp failed");
  if (!StartBusyApps(bridge)) state.SkipWithError("creating the busy apps failed");
  const int64_t before = seam.calls();
  Latencies latencies;
  for (auto _ : state) {
    if (!latencies.Time([&] { return bridge.InitializeApp("existing"); })) {
      state.SkipWithError("initializeApp failed");
      break;
    }
  }
  ReportFileOps(state, seam, before);
  latencies.Report(state);
}

void BM_InitializeAppNew(benchmark::State& state) {
  Seam seam(state.range(0), /*slow_creation=*/true);
  state.SetLabel(Seam::Name(state.range(0)));
  Bridge bridge(seam.file_system());
  const int64_t before = seam.calls();
  Latencies latencies;
  int n = 0;
  for (auto _ : state) {
    const std::string name = "app" + std::to_string(n++);
    if (!latencies.Time([&] { return bridge.InitializeApp(name); })) {
      state.SkipWithError("initializeApp failed");
      break;
    }
    state.PauseTiming();
    const bool deleted = bridge.Delete(name);
    state.ResumeTiming();
    if (!deleted) {
      state.SkipWithError("delete failed");
      break;
    }
  }
  ReportFileOps(state, seam, before);
  latencies.Report(state);
}

// `apps` apps; the last min(apps, kBusyApps) of them are created just before
// the timed loop, so that their first heartbeat jobs run during it.
void BM_InitializeCore(benchmark::State& state) {
  const int apps = static_cast<int>(state.range(0));
  Seam seam(state.range(1), /*slow_creation=*/false);
  state.SetLabel(Seam::Name(state.range(1)));
  Bridge bridge(seam.file_system());
  // The earlier apps' jobs run at full speed and are finished before the
  // last apps are created, so that the ones in flight are theirs.
  const int busy = std::min(apps, kBusyApps);
  seam.set_slow(false);
  for (int i = 0; i < apps; ++i) {
    if (i == apps - busy) {
      WaitForHeartbeatJobs();
      seam.set_slow(true);
    }
    if (!bridge.InitializeApp("app" + std::to_string(i))) {
      state.SkipWithError("creating the apps failed");
      return;
    }
  }
  const int64_t before = seam.calls();
  Latencies latencies;
  for (auto _ : state) {
    if (!latencies.Time([&] { return bridge.InitializeCore(); })) {
      state.SkipWithError("initializeCore failed");
      break;
    }
  }
  ReportFileOps(state, seam, before);
  // The growth curve: p50 and CPU time per listed app.
  state.counters["p50_per_app_us"] = latencies.Report(state) / apps;
  state.counters["cpu_per_app_us"] = latencies.CpuPerRequest() / apps;
}

// Heap bytes in use: allocated and not yet freed.
size_t HeapInUseBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The threads of this process now.
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// Waits (a minute at most) until no scheduler worker is in its loop.
bool WaitUntilNoWorkers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (nimbus::scheduler::Scheduler::LiveWorkers() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// `apps` idle apps: made through the bridge, their first heartbeat written,
// their workers gone. Reports the heap bytes each holds, the threads of the
// process, and the latency of making one more app (each timed creation adds
// an app, as the bridge never removes one).
void BM_IdleAppsAtScale(benchmark::State& state) {
  const int apps = static_cast<int>(state.range(0));
  Seam seam(0, /*slow_creation=*/false);
  Bridge bridge(seam.file_system());
  // The first app also sets up what every app shares (library versions, the
  // callback module): counted apart from the per-app cost.
  if (!bridge.InitializeApp("first")) state.SkipWithError("creating the first app failed");
  WaitForHeartbeatJobs();
  WaitUntilNoWorkers();
  malloc_trim(0);
  const size_t heap_before = HeapInUseBytes();
  for (int i = 1; i < apps; ++i) {
    if (!bridge.InitializeApp("idle" + std::to_string(i))) {
      state.SkipWithError("creating the apps failed");
      return;
    }
  }
  WaitForHeartbeatJobs();
  if (!WaitUntilNoWorkers()) state.SkipWithError("workers of idle apps did not end");
  const size_t heap_after = HeapInUseBytes();
  state.counters["heap_bytes_per_app"] =
      apps > 1 ? static_cast<double>(heap_after - heap_before) / (apps - 1) : 0;
  state.counters["threads"] = ProcessThreads();
  Latencies latencies;
  int n = 0;
  for (auto _ : state) {
    const std::string name = "new" + std::to_string(n++);
    if (!latencies.Time([&] { return bridge.InitializeApp(name); })) {
      state.SkipWithError("initializeApp failed");
      break;
    }
  }
  latencies.Report(state);
}

BENCHMARK(BM_InitializeAppExisting)->ArgName("seam")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitializeAppNew)->ArgName("seam")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitializeCore)
    ->ArgNames({"apps", "seam"})
    ->ArgsProduct({{1, 10, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleAppsAtScale)
    ->ArgName("apps")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// The closing table: the slow seam against the platform's (the caller's
// latency must not change: file I/O on the caller's thread would add at least
// kSlowFileDelay, a ratio in the thousands; the goals leave room for the
// noise of a shared machine), and the growth of initializeCore (CPU time per
// app at 1,000 and 100 apps against 10: about 1 when linear, below when
// better; the wall-time p50 per app is shown for reference: on a loaded
// machine a request of milliseconds is preempted more often than a short one).
std::vector<kinly_bench::PeerRow> ClosingRows() {
  constexpr double kUs = 1e3;
  std::vector<kinly_bench::PeerRow> rows;
  rows.push_back({"initializeApp existing, p50: slow vs platform seam",
                  "BM_InitializeAppExisting/seam:1", "BM_InitializeAppExisting/seam:0", 1.5,
                  "p50_us", kUs});
  rows.push_back({"initializeApp existing, p99: slow vs platform seam",
                  "BM_InitializeAppExisting/seam:1", "BM_InitializeAppExisting/seam:0", 1.5,
                  "p99_us", kUs});
  rows.push_back({"initializeCore 1,000 apps, p50: slow vs platform",
                  "BM_InitializeCore/apps:1000/seam:1", "BM_InitializeCore/apps:1000/seam:0", 1.5,
                  "p50_us", kUs});
  rows.push_back({"initializeCore 1,000 apps, p99: slow vs platform",
                  "BM_InitializeCore/apps:1000/seam:1", "BM_InitializeCore/apps:1000/seam:0", 1.5,
                  "p99_us", kUs});
  rows.push_back({"initializeApp new app, p50: slow vs platform seam",
                  "BM_InitializeAppNew/seam:1", "BM_InitializeAppNew/seam:0", 0, "p50_us", kUs});
  rows.push_back({"initializeCore CPU per app, 100 vs 10 apps",
                  "BM_InitializeCore/apps:100/seam:0", "BM_InitializeCore/apps:10/seam:0", 1.5,
                  "cpu_per_app_us", kUs});
  rows.push_back({"initializeCore CPU per app, 1,000 vs 10 apps",
                  "BM_InitializeCore/apps:1000/seam:0", "BM_InitializeCore/apps:10/seam:0", 1.5,
                  "cpu_per_app_us", kUs});
  rows.push_back({"new app p50 (wall), 1,000 vs 1 existing apps",
                  "BM_IdleAppsAtScale/apps:1000/iterations:200",
                  "BM_IdleAppsAtScale/apps:1/iterations:200", 1.5, "p50_us", kUs});
  rows.push_back({"new app p50 (wall), 10,000 vs 1 existing apps",
                  "BM_IdleAppsAtScale/apps:10000/iterations:200",
                  "BM_IdleAppsAtScale/apps:1/iterations:200", 1.5, "p50_us", kUs});
  rows.push_back({"initializeCore p50 (wall) per app, 1,000 vs 10",
                  "BM_InitializeCore/apps:1000/seam:0", "BM_InitializeCore/apps:10/seam:0", 0,
                  "p50_per_app_us", kUs});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (!kinly_bench::ReadBenchmarkFlags(&argc, argv)) return 1;
  return kinly_bench::RunWithPeerTable(ClosingRows());
}
