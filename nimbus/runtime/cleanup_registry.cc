#include "nimbus/runtime/cleanup_registry.h"

#include <algorithm>
#include <memory>

#include "base/no_destructor.h"

namespace nimbus {
namespace {

// Process-wide, never destroyed.
Mutex& OwnerMutexInstance() {
  // Recursive: AttachOwner and DetachAllOwners call DetachOwner with it held.
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}
const bool g_owner_mutex_created = (OwnerMutexInstance(), true);

}  // namespace

Mutex& CleanupRegistry::OwnerMutex() { return OwnerMutexInstance(); }

// Created with the first registry (or the first owner operation) and deleted
// when the last registry goes.
std::unique_ptr<CleanupRegistry::OwnerMap>& CleanupRegistry::OwnerMapSlot() {
  static kinly::NoDestructor<std::unique_ptr<OwnerMap>> slot;
  return *slot;
}

CleanupRegistry::OwnerMap& CleanupRegistry::EnsureOwnerMap() {
  std::unique_ptr<OwnerMap>& slot = OwnerMapSlot();
  if (!slot) slot = std::make_unique<OwnerMap>();
  return *slot;
}

CleanupRegistry::CleanupRegistry() {
  MutexLock lock(OwnerMutex());
  EnsureOwnerMap();
}

CleanupRegistry::~CleanupRegistry() {
  RunCleanup();
  DetachAllOwners();
  MutexLock lock(OwnerMutex());
  std::unique_ptr<OwnerMap>& slot = OwnerMapSlot();
  if (slot && slot->empty()) slot.reset();
}

void CleanupRegistry::AddObject(void* object, CleanupFunction action) {
  MutexLock lock(mutex_);
  objects_[object] = std::move(action);
}

void CleanupRegistry::WaitForChange() {
  MutexLockable lockable(mutex_);
  changed_.wait(lockable);
}

bool CleanupRegistry::ActionRunsElsewhere(void* object) const {
  return running_object_ == object && object != nullptr &&
         runner_ != std::this_thread::get_id();
}

void CleanupRegistry::RemoveObject(void* object) {
  MutexLock lock(mutex_);
  objects_.erase(object);
  while (ActionRunsElsewhere(object)) WaitForChange();
}

bool CleanupRegistry::DetachObject(void* object) {
  MutexLock lock(mutex_);
  objects_.erase(object);
  if (!ActionRunsElsewhere(object)) return true;
  ++awaiting_;
  return false;
}

void CleanupRegistry::AwaitAction(void* object) {
  MutexLock lock(mutex_);
  while (ActionRunsElsewhere(object)) WaitForChange();
  --awaiting_;
  changed_.notify_all();
}

void CleanupRegistry::RunCleanup() {
  mutex_.Lock();
  if (running_ && runner_ == std::this_thread::get_id()) {
    // From one of this run's actions: the run finishes the job.
    mutex_.Unlock();
    return;
  }
  while (running_) WaitForChange();
  if (cleaned_up_) {
    mutex_.Unlock();
    return;
  }
  running_ = true;
  runner_ = std::this_thread::get_id();
  while (!objects_.empty()) {
    void* const object = objects_.begin()->first;
    // A copy: the action may replace or remove its own entry while it runs.
    const CleanupFunction action = objects_.begin()->second;
    running_object_ = object;
    // The action runs unlocked: it takes its object's lock, and a thread
    // holding that lock may be about to detach the object here.
    mutex_.Unlock();
    if (action) action(object);
    mutex_.Lock();
    // A replacement the action registered for itself is dropped with it.
    objects_.erase(object);
    running_object_ = nullptr;
    changed_.notify_all();
  }
  // A thread that found its object's action taken still looks at this
  // registry until its AwaitAction ends.
  while (awaiting_ > 0) WaitForChange();
  cleaned_up_ = true;
  running_ = false;
  changed_.notify_all();
  mutex_.Unlock();
}

void CleanupRegistry::AttachOwner(void* owner) {
  MutexLock lock(OwnerMutex());
  DetachOwner(owner);
  EnsureOwnerMap()[owner] = this;
  owners_.push_back(owner);
}

void CleanupRegistry::DetachOwner(void* owner) {
  MutexLock lock(OwnerMutex());
  OwnerMap& map = EnsureOwnerMap();
  auto it = map.find(owner);
  if (it == map.end()) return;
  std::vector<void*>& owners = it->second->owners_;
  auto position = std::find(owners.begin(), owners.end(), owner);
  if (position != owners.end()) owners.erase(position);
  map.erase(it);
}

void CleanupRegistry::DetachAllOwners() {
  MutexLock lock(OwnerMutex());
  while (!owners_.empty()) {
    const size_t before = owners_.size();
    DetachOwner(owners_.front());
    // An owner listed here but missing from the map would never leave.
    if (owners_.size() == before) owners_.erase(owners_.begin());
  }
}

CleanupRegistry* CleanupRegistry::FindForOwner(void* owner) {
  MutexLock lock(OwnerMutex());
  const std::unique_ptr<OwnerMap>& slot = OwnerMapSlot();
  if (!slot) return nullptr;
  auto it = slot->find(owner);
  return it == slot->end() ? nullptr : it->second;
}

std::vector<void*> CleanupRegistry::Owners() const {
  MutexLock lock(OwnerMutex());
  return owners_;
}

}  // namespace nimbus
