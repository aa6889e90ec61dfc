// The interleaving explorer: runs a small concurrent scenario of the runtime
// again and again under a controller that lets exactly one logical thread run
// at a time and decides, at every synchronisation point, which thread goes
// next.
//
// What the controller sees: the runtime's kernel objects (every
// `nimbus::Mutex` and `Semaphore`, through platform_explore.cc), the standard
// mutex family (`kinly::StdMutex`), condition variables and protocol atomics
// (`kinly::ConditionVariableAny`, `kinly::Atomic`, base/explorable.h), the
// worker pool's thread start, and time: the platform clock is the run's
// virtual clock, which stands still while any thread can run and jumps to the
// earliest deadline when every thread waits and some wait has a time limit.
// This holds only in the explorer's own compile of the runtime
// (KINLY_EXPLORE); shipped code is compiled without it.
//
// A run fails when a `Check` fails, when every thread waits and no wait has a
// time limit (a deadlock, or a wait that never ends), when a run exceeds its
// step limit (a wait that never ends by polling), or when at its end a
// thread of the scenario or of the worker pool is still running or waiting
// for anything but new pool work. A sanitizer report or an abort ends the
// process; the replay line of the schedule that reached it is printed first.
//
// A schedule is written as a choice string: one character per point where
// more than one thread could run, naming the thread chosen (threads are
// numbered in the order they start: 0 is the scenario's body). Every
// strategy reports its failures this way, and replaying the string runs
// exactly that schedule again.
//
// Threads: `Explore` runs on an ordinary thread (the test's); the in-run
// calls (`Spawn`, `Join`, `Check`, `SleepMillis`, `Point`) only on the
// logical threads of a run.
#ifndef NIMBUS_EXPLORE_EXPLORER_H_
#define NIMBUS_EXPLORE_EXPLORER_H_

#include <cstdint>
#include <functional>
#include <string>

namespace nimbus {
namespace explore {

enum class Strategy {
  kRandom,      // a random walk: each choice uniform among the runnable threads
  kPct,         // probabilistic concurrency testing with `pct_depth`
  kExhaustive,  // every schedule with at most `preemption_bound` preemptions
  kReplay,      // the one schedule of `replay`
};

struct Options {
  Strategy strategy = Strategy::kRandom;
  uint64_t seed = 1;
  int pct_depth = 3;
  int preemption_bound = 2;
  // Budget: the search stops at whichever comes first.
  uint64_t max_schedules = 1000;
  double max_seconds = 60;
  std::string replay;
  // A run with more scheduling points than this fails (a wait that never
  // ends without blocking).
  uint64_t max_steps = 20000;
};

struct Result {
  bool failed = false;
  std::string message;  // what failed, with the thread states
  std::string choices;  // the failing schedule
  uint64_t schedules = 0;
  uint64_t steps = 0;   // scheduling points over all runs
  double seconds = 0;
  bool complete = false;  // exhaustive: every schedule within the bound ran
};

// Runs `body` under `options` until a run fails or the budget is spent. On a
// failure prints the message and `ReplayLine(name, choices)` to standard
// error.
Result Explore(const std::string& name, const std::function<void()>& body,
               const Options& options);

// The command that replays `choices` of the scenario `name`, set by the
// program that registers scenarios (see SetReplayCommand).
std::string ReplayLine(const std::string& name, const std::string& choices);
// `prefix` is followed by "<name> <choices>" in every replay line.
void SetReplayCommand(const std::string& prefix);

// In a run: starts a logical thread running `body`; returns its number.
int Spawn(std::function<void()> body);
// In a run: waits until thread `thread` has returned.
void Join(int thread);
// In a run: records a failure of the run (the first one is reported) when
// `ok` is false; the run goes on.
void Check(bool ok, const std::string& what);
// In a run: waits `milliseconds` of virtual time.
void SleepMillis(uint64_t milliseconds);
// In a run: a point where the controller may switch threads.
void Point();

// In a run: the next `count` thread starts of the worker pool fail as when
// the system has no thread to give (std::system_error).
void FailPoolThreadStarts(int count);

// Starts the worker pool's threads as logical threads of the run
// (WorkerPool::SetThreadStarterForTesting).
void StartPoolThread(std::function<void()> body);

}  // namespace explore
}  // namespace nimbus

#endif  // NIMBUS_EXPLORE_EXPLORER_H_
