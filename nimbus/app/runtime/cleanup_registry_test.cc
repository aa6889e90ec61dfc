#include "nimbus/app/runtime/cleanup_registry.h"

#include <memory>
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
