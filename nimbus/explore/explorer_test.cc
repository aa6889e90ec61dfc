// The explorer's own tests: toys with a known fault are found, a correct toy
// is not, virtual time jumps, and a failure replays exactly.
#include "nimbus/explore/explorer.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/explorable.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace explore {
namespace {

// Two threads add one to a counter by reading and then writing it.
void LostUpdate() {
  auto counter = std::make_shared<kinly::Atomic<int>>(0);
  auto add = [counter] {
    const int seen = counter->load();
    counter->store(seen + 1);
  };
  const int other = Spawn(add);
  add();
  Join(other);
  Check(counter->load() == 2, "an increment was lost");
}

// The same with the read and the write under one lock.
void LockedUpdate() {
  auto mutex = std::make_shared<Mutex>(Mutex::kModeNonRecursive);
  auto counter = std::make_shared<kinly::Atomic<int>>(0);
  auto add = [mutex, counter] {
    MutexLock lock(*mutex);
    const int seen = counter->load();
    counter->store(seen + 1);
  };
  const int other = Spawn(add);
  add();
  Join(other);
  Check(counter->load() == 2, "an increment was lost");
}

// Two locks taken in opposite orders.
void AbbaDeadlock() {
  auto a = std::make_shared<Mutex>(Mutex::kModeRecursive);
  auto b = std::make_shared<Mutex>(Mutex::kModeRecursive);
  const int other = Spawn([a, b] {
    MutexLock first(*b);
    MutexLock second(*a);
  });
  {
    MutexLock first(*a);
    MutexLock second(*b);
  }
  Join(other);
}

// The waiter looks at the flag without the lock, then waits without looking
// again: a notification between the two is lost.
void LostWakeUp() {
  struct Shared {
    Mutex mutex{Mutex::kModeNonRecursive};
    kinly::ConditionVariableAny changed;
    kinly::Atomic<bool> ready{false};
  };
  auto shared = std::make_shared<Shared>();
  const int waiter = Spawn([shared] {
    if (!shared->ready.load()) {
      MutexLockable lockable(shared->mutex);
      std::unique_lock<MutexLockable> lock(lockable);
      shared->changed.wait(lock);
    }
  });
  shared->ready.store(true);
  shared->changed.notify_all();
  Join(waiter);
}

// One thread deletes an object after raising a flag; the other uses it
// after seeing the flag down.
void UseAfterFreeBehindFlag() {
  struct Object {
    int value = 0;
  };
  auto* object = new Object;
  auto deleted = std::make_shared<kinly::Atomic<bool>>(false);
  const int user = Spawn([object, deleted] {
    if (!deleted->load()) {
      Point();
      object->value = 1;
    }
  });
  deleted->store(true);
  delete object;
  Join(user);
}

// The toys live here, not in the scenario program: their replay is
// Options::replay with the choices.
class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetReplayCommand("(toy: Options::replay =)"); }
};

Options Budget(Strategy strategy, uint64_t schedules = 2000) {
  Options options;
  options.strategy = strategy;
  options.seed = 7;
  options.max_schedules = schedules;
  return options;
}

struct ToyCase {
  const char* name;
  void (*body)();
  const char* message;  // the start of the failure it must find
};

const ToyCase kFaultyToys[] = {
    {"lost_update", &LostUpdate, "an increment was lost"},
    {"abba_deadlock", &AbbaDeadlock, "deadlock"},
    {"lost_wake_up", &LostWakeUp, "deadlock"},
};

TEST_F(ExplorerTest, EveryStrategyFindsEachFaultyToy) {
  for (const ToyCase& toy : kFaultyToys) {
    for (Strategy strategy : {Strategy::kRandom, Strategy::kPct, Strategy::kExhaustive}) {
      SCOPED_TRACE(std::string(toy.name) + " strategy " +
                   std::to_string(static_cast<int>(strategy)));
      const Result result = Explore(toy.name, toy.body, Budget(strategy));
      ASSERT_TRUE(result.failed);
      EXPECT_EQ(result.message.rfind(toy.message, 0), 0u) << result.message;
    }
  }
}

TEST_F(ExplorerTest, AFailureReplaysExactlyEveryTime) {
  for (const ToyCase& toy : kFaultyToys) {
    const Result found = Explore(toy.name, toy.body, Budget(Strategy::kRandom));
    ASSERT_TRUE(found.failed) << toy.name;
    Options replay;
    replay.strategy = Strategy::kReplay;
    replay.replay = found.choices;
    for (int i = 0; i < 3; ++i) {
      const Result again = Explore(toy.name, toy.body, replay);
      EXPECT_EQ(again.schedules, 1u);
      EXPECT_TRUE(again.failed) << toy.name;
      EXPECT_EQ(again.message, found.message);
      EXPECT_EQ(again.choices, found.choices);
    }
  }
}

TEST_F(ExplorerTest, TheCorrectToyPassesEverySchedule) {
  const Result exhaustive =
      Explore("locked_update", &LockedUpdate, Budget(Strategy::kExhaustive, 100000));
  EXPECT_FALSE(exhaustive.failed) << exhaustive.message;
  EXPECT_TRUE(exhaustive.complete);
  EXPECT_GT(exhaustive.schedules, 1u);
  for (Strategy strategy : {Strategy::kRandom, Strategy::kPct}) {
    const Result result = Explore("locked_update", &LockedUpdate, Budget(strategy, 500));
    EXPECT_FALSE(result.failed) << result.message;
    EXPECT_EQ(result.schedules, 500u);
  }
}

TEST_F(ExplorerTest, ExhaustiveSearchCountsSchedulesWithinTheBound) {
  // Two threads of two scheduling points each: the bound limits how often
  // the search may switch away from a thread that could go on.
  auto two_steps = [] {
    const int other = Spawn([] {
      Point();
      Point();
    });
    Point();
    Point();
    Join(other);
  };
  uint64_t previous = 0;
  for (int bound : {0, 1, 2}) {
    Options options = Budget(Strategy::kExhaustive, 100000);
    options.preemption_bound = bound;
    const Result result = Explore("two_steps", two_steps, options);
    EXPECT_TRUE(result.complete);
    EXPECT_GT(result.schedules, previous) << "bound " << bound;
    previous = result.schedules;
  }
}

TEST_F(ExplorerTest, VirtualTimeJumpsToTheEarliestDeadline) {
  auto timed = [] {
    Semaphore never(0);
    const uint64_t start = kinly::explore::NowMillis();
    Check(!never.TimedWait(250), "a wait without a post succeeded");
    Check(kinly::explore::NowMillis() - start == 250, "time did not jump by the wait");
    SleepMillis(1000);
    Check(kinly::explore::NowMillis() - start == 1250, "time did not jump by the sleep");
  };
  const Result result = Explore("timed", timed, Budget(Strategy::kRandom, 10));
  EXPECT_FALSE(result.failed) << result.message;
}

TEST_F(ExplorerTest, AThreadLeftRunningAtTheEndFails) {
  auto leaves_a_thread = [] {
    auto never = std::make_shared<Semaphore>(0);
    Spawn([never] { never->Wait(); });
  };
  const Result result = Explore("left_running", leaves_a_thread, Budget(Strategy::kRandom, 10));
  ASSERT_TRUE(result.failed);
  EXPECT_NE(result.message.find("had not ended"), std::string::npos) << result.message;
}

using ExplorerDeathTest = ExplorerTest;

TEST_F(ExplorerDeathTest, AUseAfterFreeBehindAFlagIsFoundWithItsReplayLine) {
  EXPECT_DEATH(Explore("use_after_free", &UseAfterFreeBehindFlag, Budget(Strategy::kRandom)),
               "heap-use-after-free(.|\n)*explore: replay: .*use_after_free [0-9a-z]+");
}

}  // namespace
}  // namespace explore
}  // namespace nimbus
