#include "nimbus/runtime/cleanup_registry.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Objects with ascending addresses.
struct Objects {
  int items[4] = {};
  void* at(int i) { return &items[i]; }
};

TEST(CleanupRegistryTest, ActionsRunOnceInAddressOrder) {
  Objects o;
  std::vector<void*> cleaned;
  auto record = [&](void* object) { cleaned.push_back(object); };
  CleanupRegistry registry;
  registry.AddObject(o.at(2), record);
  registry.AddObject(o.at(0), record);
  registry.AddObject(o.at(3), record);
  registry.AddObject(o.at(1), [](void*) { ADD_FAILURE() << "replaced action ran"; });
  registry.AddObject(o.at(1), record);  // replaces the first action
  registry.AddObject(o.at(3), record);
  registry.RemoveObject(o.at(3));
  registry.RemoveObject(o.at(3));  // absent: nothing happens
  registry.RunCleanup();
  EXPECT_THAT(cleaned, ElementsAre(o.at(0), o.at(1), o.at(2)));

  // A second run calls nothing, also for objects added after the first.
  registry.AddObject(o.at(3), record);
  registry.RunCleanup();
  EXPECT_EQ(cleaned.size(), 3u);
}

TEST(CleanupRegistryTest, ActionsMayChangeTheRegistry) {
  Objects o;
  std::vector<void*> cleaned;
  CleanupRegistry registry;
  auto record = [&](void* object) { cleaned.push_back(object); };
  registry.AddObject(o.at(0), [&](void* object) {
    // Replaces the running action first; the rest must still work.
    registry.AddObject(o.at(0), [](void*) { ADD_FAILURE() << "replacement ran"; });
    cleaned.push_back(object);
    registry.RemoveObject(o.at(1));       // removed: not cleaned
    registry.AddObject(o.at(3), record);  // added: cleaned in this run
  });
  registry.AddObject(o.at(1), record);
  registry.AddObject(o.at(2), [&](void* object) {
    cleaned.push_back(object);
    registry.RemoveObject(object);
  });
  registry.RunCleanup();
  EXPECT_THAT(cleaned, ElementsAre(o.at(0), o.at(2), o.at(3)));
}

TEST(CleanupRegistryTest, DestructionRunsTheCleanup) {
  Objects o;
  int runs = 0;
  {
    CleanupRegistry registry;
    registry.AddObject(o.at(0), [&](void*) { ++runs; });
    registry.AddObject(o.at(1), nullptr);  // an empty action is skipped
  }
  EXPECT_EQ(runs, 1);
}

// Spins until `flag` is set: a wait on a signal, never on time.
void AwaitFlag(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

// An action that says it started, then holds until released, then says it
// finished: lets a test meet an action in the middle of its run.
struct HeldAction {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  void operator()(void*) {
    started = true;
    AwaitFlag(release);
    finished = true;
  }
};

TEST(CleanupRegistryTest, RemovingAnObjectWhoseActionRunsElsewhereWaitsForIt) {
  Objects o;
  HeldAction held;
  CleanupRegistry registry;
  registry.AddObject(o.at(0), [&held](void* object) { held(object); });
  std::thread cleaner([&registry] { registry.RunCleanup(); });
  AwaitFlag(held.started);
  std::atomic<bool> removing{false};
  bool finished_when_removed = false;
  std::thread remover([&] {
    removing = true;
    registry.RemoveObject(o.at(0));
    finished_when_removed = held.finished.load();
  });
  AwaitFlag(removing);
  held.release = true;
  remover.join();
  cleaner.join();
  EXPECT_TRUE(finished_when_removed);
}

TEST(CleanupRegistryTest, DetachingAnObjectWhoseActionRunsElsewhereOwesAnAwait) {
  Objects o;
  HeldAction held;
  auto registry = std::make_unique<CleanupRegistry>();
  registry->AddObject(o.at(0), [&held](void* object) { held(object); });
  registry->AddObject(o.at(1), [](void*) {});
  std::atomic<bool> cleanup_returned{false};
  std::thread cleaner([&] {
    registry->RunCleanup();
    cleanup_returned = true;
  });
  AwaitFlag(held.started);
  // Not running: detached at once. Running elsewhere: the caller owes an
  // AwaitAction, and the cleanup does not return before it.
  EXPECT_TRUE(registry->DetachObject(o.at(2)));
  EXPECT_FALSE(registry->DetachObject(o.at(0)));
  held.release = true;
  AwaitFlag(held.finished);
  EXPECT_FALSE(cleanup_returned.load());
  registry->AwaitAction(o.at(0));
  cleaner.join();
  EXPECT_TRUE(cleanup_returned.load());
  registry.reset();
}

TEST(CleanupRegistryTest, AnActionMayRemoveItselfAndRunTheCleanupAgain) {
  // From the running action's own thread nothing waits.
  Objects o;
  CleanupRegistry registry;
  int runs = 0;
  registry.AddObject(o.at(0), [&](void* object) {
    ++runs;
    EXPECT_TRUE(registry.DetachObject(object));
    registry.RemoveObject(object);
    registry.RunCleanup();
  });
  registry.AddObject(o.at(1), [&](void*) { ++runs; });
  registry.RunCleanup();
  EXPECT_EQ(runs, 2);
}

TEST(CleanupRegistryTest, OwnersAttachMoveAndDetach) {
  Objects owners;
  void* const a = owners.at(0);
  void* const b = owners.at(1);
  void* const c = owners.at(2);
  auto first = std::make_unique<CleanupRegistry>();
  CleanupRegistry second;
  EXPECT_EQ(CleanupRegistry::FindForOwner(a), nullptr);

  first->AttachOwner(a);
  first->AttachOwner(b);
  first->AttachOwner(c);
  EXPECT_EQ(CleanupRegistry::FindForOwner(b), first.get());
  EXPECT_THAT(first->Owners(), ElementsAre(a, b, c));

  // Attaching elsewhere moves the owner.
  second.AttachOwner(b);
  EXPECT_EQ(CleanupRegistry::FindForOwner(b), &second);
  EXPECT_THAT(first->Owners(), ElementsAre(a, c));
  EXPECT_THAT(second.Owners(), ElementsAre(b));

  // Attaching again to the same registry keeps one listing.
  second.AttachOwner(b);
  EXPECT_THAT(second.Owners(), ElementsAre(b));

  first->DetachOwner(c);
  second.DetachOwner(c);  // not attached anymore: nothing happens
  EXPECT_EQ(CleanupRegistry::FindForOwner(c), nullptr);
  EXPECT_THAT(first->Owners(), ElementsAre(a));

  // Destruction detaches the remaining owners.
  first.reset();
  EXPECT_EQ(CleanupRegistry::FindForOwner(a), nullptr);
  EXPECT_EQ(CleanupRegistry::FindForOwner(b), &second);
  second.DetachAllOwners();
  EXPECT_EQ(CleanupRegistry::FindForOwner(b), nullptr);
  EXPECT_THAT(second.Owners(), IsEmpty());
}

TEST(CleanupRegistryTest, OwnerLookupWorksAcrossRegistryLifetimes) {
  // The process-wide owner map goes with the last registry and comes back
  // with the next one.
  Objects owners;
  {
    CleanupRegistry registry;
    registry.AttachOwner(owners.at(0));
  }
  EXPECT_EQ(CleanupRegistry::FindForOwner(owners.at(0)), nullptr);
  CleanupRegistry again;
  EXPECT_EQ(CleanupRegistry::FindForOwner(owners.at(0)), nullptr);
  again.AttachOwner(owners.at(0));
  EXPECT_EQ(CleanupRegistry::FindForOwner(owners.at(0)), &again);
}

}  // namespace
}  // namespace nimbus
