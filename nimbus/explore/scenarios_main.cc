// Runs the explorer's scenarios.
//
//   nimbus_explore_scenarios --ci
//       every scenario with every strategy on fixed seeds, within a fixed
//       budget (the test command runs this)
//   nimbus_explore_scenarios --minutes N [--seed S]
//       new seeds for N minutes, round robin over scenarios and strategies
//   nimbus_explore_scenarios --replay NAME CHOICES
//       the one schedule of a failure's replay line
//   nimbus_explore_scenarios --scenario NAME --strategy random|pct|exhaustive
//       [--seed S] [--depth D] [--bound B] [--schedules N] [--seconds S]
//   nimbus_explore_scenarios --list
//
// Exits 1 when a run fails; the failure and its replay line are on standard
// error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/explore_hooks.h"
#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace explore {
namespace {

// Log lines of the code under test are not shown (there are thousands of
// runs); an assertion fails the run.
void QuietLog(LogLevel level, const char* message, void*) {
  // Lines below assert level are dropped, and so is an assertion logged outside a run.
  if (level >= kLogLevelAssert && kinly::explore::InRun()) {
    Check(false, std::string("assertion logged: ") + message);
  }
}

// The names double as the accepted --strategy values through ParseStrategy. kReplay breaks out of
// the switch to the final return.
const char* StrategyName(Strategy strategy) {
  switch (strategy) {
    case Strategy::kRandom:
      return "random";
    case Strategy::kPct:
      return "pct";
    case Strategy::kExhaustive:
      return "exhaustive";
    case Strategy::kReplay:
      break;
  }
  return "replay";
}

bool ParseStrategy(const std::string& text, Strategy* strategy) {
  // kReplay is left out, so "--strategy replay" is rejected: a replay also needs its choices,
  // which only the --replay mode fills in. When nothing matches, *strategy keeps its old value.
  for (Strategy s : {Strategy::kRandom, Strategy::kPct, Strategy::kExhaustive}) {
    if (text == StrategyName(s)) {
      *strategy = s;
      return true;
    }
  }
  return false;
}

void PrintResult(const Scenario& scenario, const Options& options, const Result& result) {
  // Steps are a mean per schedule, so 1000 schedules with 45000 steps in 2 s print 45 steps and
  // 500/s. Zero schedules or zero seconds print 0 instead of dividing by zero.
  std::printf("%-44s %-10s seed %-6llu %7llu schedules %5.0f steps %6.2f s %6.0f/s%s%s\n",
              scenario.name.c_str(), StrategyName(options.strategy),
              static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(result.schedules),
              result.schedules > 0
                  ? static_cast<double>(result.steps) / static_cast<double>(result.schedules)
                  : 0.0,
              result.seconds,
              result.seconds > 0 ? static_cast<double>(result.schedules) / result.seconds : 0.0,
              result.complete ? " (complete)" : "", result.failed ? "  FAILED" : "");
  // Standard output is block-buffered when piped; flushing shows each result as soon as its plan
  // ends, even if a later run crashes.
  std::fflush(stdout);
}

// The result points into `all`, so the vector must outlive it and stay unchanged.
const Scenario* Find(const std::vector<Scenario>& all, const std::string& name) {
  for (const Scenario& scenario : all) {
    if (scenario.name == name) return &scenario;
  }
  std::fprintf(stderr, "no scenario named '%s' (--list names them)\n", name.c_str());
  return nullptr;
}

// The CI budget: fixed seeds and schedule counts, so a red run replays.
int RunCi(const std::vector<Scenario>& all) {
  int failures = 0;
  for (const Scenario& scenario : all) {
    std::vector<Options> plans(2);
    plans[0].strategy = Strategy::kRandom;
    plans[0].max_schedules = 1000;
    plans[1].strategy = Strategy::kPct;
    plans[1].pct_depth = 3;
    plans[1].max_schedules = 1000;
    // Only scenarios marked exhaustive get this third plan, which raises their ceiling from 2000
    // schedules to 22000.
    if (scenario.exhaustive) {
      Options exhaustive;
      exhaustive.strategy = Strategy::kExhaustive;
      exhaustive.preemption_bound = 2;
      exhaustive.max_schedules = 20000;
      plans.push_back(exhaustive);
    }
    for (Options& options : plans) {
      options.seed = 1;
      // A guard for a loaded machine only: the counts above end each plan
      // long before.
      options.max_seconds = 15;
      const Result result = Explore(scenario.name, scenario.body, options);
      PrintResult(scenario, options, result);
      if (result.failed) {
        ++failures;
        // Leaves only the plan loop: the scenario's remaining plans are skipped and the next
        // scenario still runs, so `failures` counts scenarios, not plans.
        break;
      }
    }
  }
  std::printf("explore: %d scenario(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}

int RunMinutes(const std::vector<Scenario>& all, double minutes, uint64_t seed) {
  // The double-based duration keeps fractions of a minute: 0.5 gives a 30 second run.
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration<double>(minutes * 60.0);
  int failures = 0;
  for (uint64_t round = 0; std::chrono::steady_clock::now() < end; ++round) {
    for (const Scenario& scenario : all) {
      for (Strategy strategy : {Strategy::kRandom, Strategy::kPct}) {
        Options options;
        options.strategy = strategy;
        // Each round moves on by one seed, shared by both strategies: starting from 10, the rounds
        // use 10, 11, 12. A failing round can thus be named by its printed seed.
        options.seed = seed + round;
        // Cycles through depths 2, 3 and 4, then returns to 2 in the fourth round.
        options.pct_depth = 2 + static_cast<int>(round % 3);
        options.max_schedules = 2000;
        // Hands over only the time left, so a single exploration cannot claim a full budget near
        // the end. The clock may pass `end` after the loop's test, hence the clamp at zero.
        options.max_seconds = std::max(
            0.0, std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
        const Result result = Explore(scenario.name, scenario.body, options);
        PrintResult(scenario, options, result);
        // Counts failed explorations, unlike RunCi: one scenario can add several, over strategies
        // and rounds.
        if (result.failed) ++failures;
        if (std::chrono::steady_clock::now() >= end) break;
      }
    }
  }
  std::printf("explore: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}

// Returns 2 so that callers can return Usage() directly and a bad command line stays distinct from
// 1, a failed run.
int Usage() {
  std::fprintf(stderr,
               "usage: nimbus_explore_scenarios --ci | --minutes N [--seed S] | --list |\n"
               "       --replay NAME CHOICES |\n"
               "       --scenario NAME --strategy random|pct|exhaustive [--seed S] [--depth D]\n"
               "                 [--bound B] [--schedules N] [--seconds S]\n");
  return 2;
}

int Main(int argc, char** argv) {
  SetReplayCommand(std::string(argv[0]) + " --replay");
  // Installed before any exploration; the log scenario saves the current callback and puts it
  // back, so this one also serves the scenarios after it.
  LogSetCallback(&QuietLog, nullptr);
  const std::vector<Scenario> all = AllScenarios();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  if (args[0] == "--list") {
    for (const Scenario& scenario : all) std::printf("%s\n", scenario.name.c_str());
    return 0;
  }
  if (args[0] == "--ci") return RunCi(all);
  if (args[0] == "--replay") {
    if (args.size() != 3) return Usage();
    const Scenario* scenario = Find(all, args[1]);
    if (scenario == nullptr) return 2;
    Options options;
    options.strategy = Strategy::kReplay;
    options.replay = args[2] == "-" ? "" : args[2];
    const Result result = Explore(scenario->name, scenario->body, options);
    PrintResult(*scenario, options, result);
    return result.failed ? 1 : 0;
  }
  Options options;
  std::string name;
  double minutes = 0;
  // Options come as key and value pairs, and a later duplicate overwrites an earlier one. The
  // bound i + 1 keeps a trailing key without a value from reading past the end; the parity test
  // after the loop rejects it. --list, --ci and --replay are recognised only as the first
  // argument, so here they end in the usage text.
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--scenario") {
      name = value;
    } else if (key == "--strategy") {
      if (!ParseStrategy(value, &options.strategy)) return Usage();
    } else if (key == "--seed") {
      options.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--depth") {
      options.pct_depth = std::atoi(value.c_str());
    } else if (key == "--bound") {
      options.preemption_bound = std::atoi(value.c_str());
    } else if (key == "--schedules") {
      options.max_schedules = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--seconds") {
      options.max_seconds = std::atof(value.c_str());
    } else if (key == "--minutes") {
      minutes = std::atof(value.c_str());
    } else {
      return Usage();
    }
  }
  if (args.size() % 2 != 0) return Usage();
  // A positive --minutes wins over --scenario and takes only the seed along, since RunMinutes
  // picks strategy, depth and limits itself. Zero or less falls through to the single scenario.
  if (minutes > 0) return RunMinutes(all, minutes, options.seed);
  // Without --scenario the name is still empty, so Find reports it as unknown and the exit code is
  // 2.
  const Scenario* scenario = Find(all, name);
  if (scenario == nullptr) return 2;
  const Result result = Explore(scenario->name, scenario->body, options);
  PrintResult(*scenario, options, result);
  return result.failed ? 1 : 0;
}

}  // namespace
}  // namespace explore
}  // namespace nimbus

int main(int argc, char** argv) { return nimbus::explore::Main(argc, argv); }
