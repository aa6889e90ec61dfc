// How the explorer chooses the next thread at a scheduling point: the
// strategies behind explorer.h's `Strategy`. Internal to the explorer.
#ifndef NIMBUS_EXPLORE_STRATEGIES_H_
#define NIMBUS_EXPLORE_STRATEGIES_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nimbus/explore/explorer.h"

namespace nimbus {
namespace explore {

// One point where more than one thread could run.
struct Choice {
  std::vector<int> runnable;  // ascending thread numbers
  int current;                // the thread that reached the point
  bool current_runnable;      // choosing another one then is a preemption
};

class Chooser {
 public:
  virtual ~Chooser() = default;
  // Before each run; false when there is nothing left to run.
  virtual bool BeginRun(uint64_t run) = 0;
  // Picks a thread from `choice.runnable`. Writes a reason to `error` when
  // the run cannot follow the strategy (a replay that no longer fits).
  virtual int Pick(const Choice& choice, std::string* error) = 0;
  // After each run, with the number of choices it made.
  virtual void EndRun(uint64_t choices) {}
  // Exhaustive: true once every schedule within the bound has run.
  virtual bool Complete() const { return false; }
};

std::unique_ptr<Chooser> MakeChooser(const Options& options);

// Thread number <-> character of a choice string.
char ThreadChar(int thread);
int CharThread(char c);

}  // namespace explore
}  // namespace nimbus

#endif  // NIMBUS_EXPLORE_STRATEGIES_H_
