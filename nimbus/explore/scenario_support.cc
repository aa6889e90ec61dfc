/*
 * Joins each module's scenarios into the runner's single list and runs a scenario's thread bodies
 * through the explorer's Spawn and Join.
 */
#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"

namespace nimbus {
namespace explore {

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> all;
  for (auto list : {&LockScenarios, &SchedulerScenarios, &WorkerPoolScenarios,
                    &CallbackScenarios, &CleanupRegistryScenarios, &FutureScenarios,
                    &LogScenarios, &HeartbeatScenarios, &AppRegistryScenarios}) {
    for (Scenario& scenario : list()) all.push_back(std::move(scenario));
  }
  return all;
}

void RunThreads(const std::vector<std::function<void()>>& threads) {
  std::vector<int> started;
  // Starts at 1 because body 0 runs on the caller, after all others were spawned.
  for (size_t i = 1; i < threads.size(); ++i) started.push_back(Spawn(threads[i]));
  if (!threads.empty()) threads.front()();
  for (int thread : started) Join(thread);
}

}  // namespace explore
}  // namespace nimbus
