// A scenario for the explorer: a few threads, a handful of operations each,
// and the invariants checked with `Check` (explorer.h). Each file of
// scenarios returns its list; scenarios_main.cc runs them all.
#ifndef NIMBUS_EXPLORE_SCENARIO_H_
#define NIMBUS_EXPLORE_SCENARIO_H_

#include <functional>
#include <string>
#include <vector>

namespace nimbus {
namespace explore {

struct Scenario {
  std::string name;  // "<module>.<case>"
  std::function<void()> body;
  // Small enough for the exhaustive search within the CI budget.
  bool exhaustive = false;
};

// Every scenario, in the order the runner takes them.
std::vector<Scenario> AllScenarios();

std::vector<Scenario> LockScenarios();
std::vector<Scenario> SchedulerScenarios();
std::vector<Scenario> WorkerPoolScenarios();
std::vector<Scenario> CallbackScenarios();
std::vector<Scenario> CleanupRegistryScenarios();
std::vector<Scenario> FutureScenarios();
std::vector<Scenario> LogScenarios();
std::vector<Scenario> HeartbeatScenarios();
std::vector<Scenario> AppRegistryScenarios();

// Runs `threads` bodies, the first on the calling thread and the others on
// threads of their own, and waits for all of them.
void RunThreads(const std::vector<std::function<void()>>& threads);

}  // namespace explore
}  // namespace nimbus

#endif  // NIMBUS_EXPLORE_SCENARIO_H_
