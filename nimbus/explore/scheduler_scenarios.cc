// The scheduler: schedule, cancel, shutdown and destruction from several
// threads and from inside a callback. Invariants, over every case:
//   - a request queued and due before a Shutdown began runs exactly once;
//   - once any Shutdown (not from a callback) has returned, no callback runs
//     or starts;
//   - a request whose Cancel answered true does not start afterwards;
//   - a one-shot callback runs at most once;
//   - a request whose Schedule threw (no worker thread) never runs;
//   - nothing touches the scheduler once it is destroyed (ASan).
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/explorable.h"
#include "nimbus/explore/explorer.h"
#include "nimbus/explore/scenario.h"
#include "nimbus/runtime/scheduler.h"

namespace nimbus {
namespace explore {
namespace {

enum class Op {
  kSchedule,               // a one-shot request after `ms`
  kScheduleShutdownInside, // a request whose callback shuts the scheduler down
  kCancel,                 // this thread's last request
  kShutdown,
  kSleep,                  // `ms` of virtual time
  kFailStart,              // the next thread start of the pool fails
};

struct Step {
  Op op;
  uint64_t ms = 0;
};

struct Case {
  const char* name;
  std::vector<std::vector<Step>> threads;
  bool exhaustive;
};

struct Request {
  uint64_t due_at_latest = 0;  // clock after Schedule returned, plus the delay
  uint64_t order = 0;          // when Schedule returned
  int runs = 0;
  bool cancelled = false;      // Cancel answered true
  bool refused = false;        // Schedule threw
  scheduler::RequestHandle handle;
};

struct World {
  std::unique_ptr<scheduler::Scheduler> scheduler = std::make_unique<scheduler::Scheduler>();
  uint64_t sequence = 0;
  std::vector<std::unique_ptr<Request>> requests;
  // Shutdown calls in the order they began: (order, clock) when each began.
  std::vector<std::pair<uint64_t, uint64_t>> shutdowns;
  bool shutdown_returned = false;
  int running = 0;
};

void RunCallback(World& world, Request& request, bool shut_down_inside) {
  Check(!world.shutdown_returned, "a callback started after Shutdown returned");
  Check(!request.cancelled, "a callback started after its Cancel answered true");
  Check(!request.refused, "a request whose Schedule threw ran");
  ++world.running;
  ++request.runs;
  Check(request.runs == 1, "a one-shot callback ran twice");
  Point();
  if (shut_down_inside) {
    world.shutdowns.emplace_back(++world.sequence, kinly::explore::NowMillis());
    world.scheduler->Shutdown();
  }
  --world.running;
}

void RunSteps(World& world, const std::vector<Step>& steps) {
  Request* last = nullptr;
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::kSchedule:
      case Op::kScheduleShutdownInside: {
        world.requests.push_back(std::make_unique<Request>());
        Request* request = world.requests.back().get();
        const bool inside = step.op == Op::kScheduleShutdownInside;
        World* shared = &world;
        try {
          request->handle = world.scheduler->Schedule(
              [shared, request, inside] { RunCallback(*shared, *request, inside); }, step.ms);
        } catch (const std::system_error&) {
          request->refused = true;
        }
        request->due_at_latest = kinly::explore::NowMillis() + step.ms;
        request->order = ++world.sequence;
        last = request;
        break;
      }
      case Op::kCancel:
        if (last != nullptr && last->handle.Cancel()) last->cancelled = true;
        break;
      case Op::kShutdown:
        world.shutdowns.emplace_back(++world.sequence, kinly::explore::NowMillis());
        world.scheduler->Shutdown();
        Check(world.running == 0, "Shutdown returned while a callback still ran");
        world.shutdown_returned = true;
        break;
      case Op::kSleep:
        SleepMillis(step.ms);
        break;
      case Op::kFailStart:
        FailPoolThreadStarts(1);
        break;
    }
  }
}

void RunCase(const Case& c) {
  World world;
  std::vector<std::function<void()>> threads;
  for (const auto& steps : c.threads) {
    threads.push_back([&world, &steps] { RunSteps(world, steps); });
  }
  RunThreads(threads);
  world.scheduler.reset();
  if (world.shutdowns.empty()) return;
  // Shutdown began with the first call.
  const auto& first = world.shutdowns.front();
  for (const auto& request : world.requests) {
    if (request->order < first.first && request->due_at_latest <= first.second &&
        !request->cancelled && !request->refused) {
      Check(request->runs == 1, "a request due when Shutdown began did not run (runs: " +
                                    std::to_string(request->runs) + ")");
    }
  }
}

using S = Step;
const Op kSchedule = Op::kSchedule;
const Op kInside = Op::kScheduleShutdownInside;
const Op kCancel = Op::kCancel;
const Op kShutdown = Op::kShutdown;
const Op kSleep = Op::kSleep;
const Op kFailStart = Op::kFailStart;

const Case kCases[] = {
    {"due_at_shutdown", {{S{kSchedule, 10}, S{kSleep, 10}, S{kShutdown}}}, true},
    {"due_at_shutdown_vs_schedule",
     {{S{kSchedule, 10}, S{kSleep, 10}, S{kShutdown}}, {S{kSchedule, 0}}}, true},
    {"shutdown_twice", {{S{kSchedule, 0}, S{kShutdown}}, {S{kShutdown}}}, true},
    {"cancel_vs_shutdown", {{S{kSchedule, 0}, S{kCancel}}, {S{kShutdown}}}, true},
    {"shutdown_inside_callback",
     {{S{kInside, 0}, S{kSchedule, 5}}, {S{kSleep, 5}, S{kShutdown}}}, false},
    {"failed_start",
     {{S{kFailStart}, S{kSchedule, 0}, S{kSchedule, 0}, S{kShutdown}}, {S{kSchedule, 0}}},
     true},
    {"three_threads",
     {{S{kSchedule, 0}, S{kShutdown}}, {S{kSchedule, 10}, S{kSleep, 10}}, {S{kShutdown}}},
     false},
};

}  // namespace

std::vector<Scenario> SchedulerScenarios() {
  std::vector<Scenario> scenarios;
  for (const Case& c : kCases) {
    scenarios.push_back({std::string("scheduler.") + c.name, [&c] { RunCase(c); }, c.exhaustive});
  }
  return scenarios;
}

}  // namespace explore
}  // namespace nimbus
