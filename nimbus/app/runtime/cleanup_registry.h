// Cleanup actions keyed by object, run when a longer-lived thing goes away.
//
// Objects that depend on something (an app, a future API) register an action
// with that thing's `CleanupRegistry`; `RunCleanup` (also run on
// destruction) calls each action once, in ascending order of object address,
// so the objects can drop their pointers or release what they hold.
//
// A registry can also be attached to owners (plain addresses, such as an
// App), so that code knowing only the owner finds the registry with
// `FindForOwner`. An owner is attached to at most one registry.
//
// Threads: object operations and `RunCleanup` hold the registry's recursive
// lock, and actions run under it: an action may add or remove objects of the
// same registry, but must not wait for another thread that needs it. Owner
// operations hold one process-wide recursive lock; the two locks are never
// held together by this class.
#ifndef NIMBUS_APP_RUNTIME_CLEANUP_REGISTRY_H_
#define NIMBUS_APP_RUNTIME_CLEANUP_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "nimbus/app/runtime/mutex.h"

namespace nimbus {

class CleanupRegistry {
 public:
  // Called with the registered object's address.
  using CleanupFunction = std::function<void(void* object)>;

  CleanupRegistry();
  // Runs the cleanup (if not done yet) and detaches every owner.
  ~CleanupRegistry();

  CleanupRegistry(const CleanupRegistry&) = delete;
  CleanupRegistry& operator=(const CleanupRegistry&) = delete;

  // Makes `action` the object's cleanup, replacing an earlier one. Objects
  // can still be added after `RunCleanup`; they are then not cleaned.
  void AddObject(void* object, CleanupFunction action);

  // Forgets the object's cleanup, if any.
  void RemoveObject(void* object);

  // The first call runs every registered action once, lowest object address
  // first; objects removed by an earlier action are skipped, objects added
  // during the run are cleaned in it. Later calls do nothing.
  void RunCleanup();

  // Attaches `owner` to this registry (moving it from another registry).
  void AttachOwner(void* owner);
  // Detaches `owner` from whatever registry holds it; nothing if none does.
  void DetachOwner(void* owner);
  // Detaches every owner of this registry.
  void DetachAllOwners();

  // The registry `owner` is attached to, or null.
  static CleanupRegistry* FindForOwner(void* owner);

  // Owners of this registry in attach order.
  std::vector<void*> Owners() const;

 private:
  Mutex mutex_{Mutex::kModeRecursive};
  std::map<void*, CleanupFunction> objects_ GUARDED_BY(mutex_);
  bool cleaned_up_ GUARDED_BY(mutex_) = false;
  // The process-wide lock of the owner map and of every registry's owners_.
  static Mutex& OwnerMutex();

  std::vector<void*> owners_ GUARDED_BY(OwnerMutex());

  // Which registry each owner is attached to, for the whole process.
  using OwnerMap = std::map<void*, CleanupRegistry*>;
  static std::unique_ptr<OwnerMap>& OwnerMapSlot() REQUIRES(OwnerMutex());
  static OwnerMap& EnsureOwnerMap() REQUIRES(OwnerMutex());
};

}  // namespace nimbus

#endif  // NIMBUS_APP_RUNTIME_CLEANUP_REGISTRY_H_
