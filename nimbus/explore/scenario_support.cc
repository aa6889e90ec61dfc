#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"

namespace nimbus {
namespace explore {

void RunThreads(const std::vector<std::function<void()>>& threads) {
  std::vector<int> started;
  for (size_t i = 1; i < threads.size(); ++i) started.push_back(Spawn(threads[i]));
  if (!threads.empty()) threads.front()();
  for (int thread : started) Join(thread);
}

}  // namespace explore
}  // namespace nimbus
