// How many schedules per second the explorer runs: the three-thread lock
// scenario (thirty scheduling points) under the random strategy, and as a
// reference the same three threads started, run and joined once as plain
// threads with a standard mutex (what one run costs without control).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"

namespace nimbus {
namespace explore {
namespace {

const Scenario& ThreeThreadScenario() {
  static const Scenario scenario = [] {
    for (Scenario& s : AllScenarios()) {
      if (s.name == "mutex.recursive_three_threads") return s;
    }
    std::abort();
  }();
  return scenario;
}

void BM_ExploredSchedules(benchmark::State& state) {
  const Scenario& scenario = ThreeThreadScenario();
  Options options;
  options.strategy = state.range(0) == 0 ? Strategy::kRandom : Strategy::kPct;
  options.max_schedules = 1000;
  uint64_t schedules = 0;
  uint64_t steps = 0;
  for (auto _ : state) {
    const Result result = Explore(scenario.name, scenario.body, options);
    if (result.failed) state.SkipWithError("the scenario failed");
    schedules += result.schedules;
    steps += result.steps;
    ++options.seed;
  }
  state.counters["schedules/s"] =
      benchmark::Counter(static_cast<double>(schedules), benchmark::Counter::kIsRate);
  state.counters["steps/schedule"] =
      schedules > 0 ? static_cast<double>(steps) / static_cast<double>(schedules) : 0.0;
}
BENCHMARK(BM_ExploredSchedules)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainThreadsOnce(benchmark::State& state) {
  uint64_t runs = 0;
  for (auto _ : state) {
    std::mutex mutex;
    int entries = 0;
    auto enter_five_times = [&] {
      for (int i = 0; i < 5; ++i) {
        std::lock_guard<std::mutex> lock(mutex);
        ++entries;
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back(enter_five_times);
    enter_five_times();
    for (std::thread& thread : threads) thread.join();
    benchmark::DoNotOptimize(entries);
    ++runs;
  }
  state.counters["runs/s"] =
      benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainThreadsOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace explore
}  // namespace nimbus

BENCHMARK_MAIN();
