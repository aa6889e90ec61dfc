// The road of a request, natively: initializeApp and initializeCore encoded
// with the bridge's codec, delivered by the in-process messenger to the core
// plugin's handlers, answered from the real app model, and the reply decoded.
// Each request is timed on its own; the figures are the median (p50) and the
// 99th percentile (p99) over all timed requests of a run, in microseconds:
//   - initializeApp for an app that exists (goal: p50 <= 50 us);
//   - initializeApp for a new app (created, then deleted untimed);
//   - initializeCore with 1, 100 and 1,000 apps (growth: us per app).
// Heartbeat files go to a private temporary folder.
//
//   build/host-release/bench/request_benchmark --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"
#include "nimbus/app/app_options.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/app/runtime/log.h"
#include "nimbus_core_windows/bridge_test_util.h"
#include "nimbus_core_windows/messages.h"
#include "nimbus_core_windows/nimbus_core_plugin.h"
#include "testing/in_process_messenger.h"

namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;
using nimbus_core_windows::PigeonNimbusOptions;

// The plugin on an in-process messenger, with a private app-data and config
// folder; one per benchmark run.
class Bridge {
 public:
  Bridge() {
    nimbus::LogSetLevel(nimbus::kLogLevelError);
    nimbus::DeleteLibraryRegistry();
    nimbus::AppOptions::SetDefaultConfigDirectory(config_.utf8_with_slash());
    nimbus_core_windows::NimbusCorePlugin::Register(
        &messenger_, [this](std::unique_ptr<nimbus_core_windows::NimbusCorePlugin> plugin) {
          plugin_ = std::move(plugin);
        });
  }
  ~Bridge() {
    nimbus::DestroyAllApps();
    nimbus::AppOptions::SetDefaultConfigDirectory("");
  }

  // Sends one request and decodes its reply; false when anything failed.
  bool Request(const char* channel, const EncodableValue& message) {
    const flutter::StandardMessageCodec& codec = nimbus_core_windows::bridge_test::CodecOf(channel);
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
    return Request(nimbus_core_windows::bridge_test::kInitializeApp,
                   EncodableValue(EncodableList{EncodableValue(name),
                                                EncodableValue(CustomEncodableValue(options))}));
  }

  bool InitializeCore() {
    return Request(nimbus_core_windows::bridge_test::kInitializeCore, EncodableValue());
  }

  bool Delete(const std::string& name) {
    return Request(nimbus_core_windows::bridge_test::kDelete,
                   EncodableValue(EncodableList{EncodableValue(name)}));
  }

 private:
  nimbus::app_test::ScopedAppDataFolder app_data_;
  nimbus::app_test::TempDirectory config_;
  kinly::testing::InProcessMessenger messenger_;
  std::unique_ptr<nimbus_core_windows::NimbusCorePlugin> plugin_;
};

// Per-request latencies of one run, reported as p50 and p99 counters.
class Latencies {
 public:
  template <typename F>
  bool Time(F&& request) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = request();
    const auto end = std::chrono::steady_clock::now();
    samples_.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    return ok;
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
  std::vector<double> samples_;
};

void BM_InitializeAppExisting(benchmark::State& state) {
  Bridge bridge;
  if (!bridge.InitializeApp("existing")) state.SkipWithError("first initializeApp failed");
  Latencies latencies;
  for (auto _ : state) {
    if (!latencies.Time([&] { return bridge.InitializeApp("existing"); })) {
      state.SkipWithError("initializeApp failed");
      break;
    }
  }
  latencies.Report(state);
}

void BM_InitializeAppNew(benchmark::State& state) {
  Bridge bridge;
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
  latencies.Report(state);
}

void BM_InitializeCore(benchmark::State& state) {
  Bridge bridge;
  const int apps = static_cast<int>(state.range(0));
  for (int i = 0; i < apps; ++i) {
    if (!bridge.InitializeApp("app" + std::to_string(i))) {
      state.SkipWithError("creating the apps failed");
      return;
    }
  }
  Latencies latencies;
  for (auto _ : state) {
    if (!latencies.Time([&] { return bridge.InitializeCore(); })) {
      state.SkipWithError("initializeCore failed");
      break;
    }
  }
  // The growth curve: p50 per listed app.
  state.counters["p50_per_app_us"] = latencies.Report(state) / apps;
}

BENCHMARK(BM_InitializeAppExisting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitializeAppNew)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitializeCore)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
