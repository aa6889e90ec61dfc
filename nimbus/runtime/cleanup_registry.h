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
// Threads: every operation may be called from any thread. `RunCleanup` runs
// the actions one at a time on its own thread without holding the registry's
// lock, so an action may take other locks (such as its object's own) and may
// add or remove objects of the same registry. While an action runs on one
// thread, `RemoveObject` for that object on another thread waits until the
// action has returned: once it returns, the registry no longer touches the
// object. A caller that holds a lock the object's action takes must not wait
// for it; it uses `DetachObject` and, after letting go of that lock,
// `AwaitAction`. The registry holds its own lock only briefly and takes no
// other lock of ours under it. Owner operations hold one process-wide
// recursive lock; the two locks are never held together by this class.
#ifndef NIMBUS_RUNTIME_CLEANUP_REGISTRY_H_
#define NIMBUS_RUNTIME_CLEANUP_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/explorable.h"
#include "base/thread_annotations.h"
#include "nimbus/runtime/mutex.h"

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

  // Forgets the object's cleanup, if any. If `RunCleanup` on another thread
  // has taken the object's action and it has not returned yet, waits until it
  // has (so the caller must not hold anything the action needs). From the
  // object's own action it returns at once.
  void RemoveObject(void* object);

  // As `RemoveObject` without the wait, for a caller that holds a lock the
  // object's action takes. True when the object is no longer this registry's
  // concern. False when `RunCleanup` on another thread has taken the object's
  // action and it has not returned: the caller then calls `AwaitAction` once,
  // after letting go of that lock, before the object may go away. Until that
  // call the cleanup does not finish, so the registry stays alive for it.
  bool DetachObject(void* object);

  // After `DetachObject` answered false: waits until the object's action has
  // returned.
  void AwaitAction(void* object);

  // The first call runs every registered action once, lowest object address
  // first; objects removed by an earlier action are skipped, objects added
  // during the run are cleaned in it. It returns when every action has
  // returned and every `AwaitAction` it owes has ended. A call on another
  // thread during the run waits for it; later calls, and calls from an
  // action of the run, do nothing.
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
  // Waits for `changed_` with `mutex_` held once by the caller.
  void WaitForChange() REQUIRES(mutex_);
  // True while `RunCleanup` runs `object`'s action on another thread.
  bool ActionRunsElsewhere(void* object) const REQUIRES(mutex_);

  // Recursive like every module-wide lock; nothing here takes it again.
  Mutex mutex_{Mutex::kModeRecursive};
  // Signalled with `mutex_` when an action returns, an `AwaitAction` ends or
  // a run ends.
  kinly::ConditionVariableAny changed_;
  std::map<void*, CleanupFunction> objects_ GUARDED_BY(mutex_);
  bool cleaned_up_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  std::thread::id runner_ GUARDED_BY(mutex_);  // set while running_
  // The object whose action runs now (null between actions).
  void* running_object_ GUARDED_BY(mutex_) = nullptr;
  // `DetachObject` calls that answered false and whose `AwaitAction` has not
  // ended yet.
  int awaiting_ GUARDED_BY(mutex_) = 0;
  // The process-wide lock of the owner map and of every registry's owners_.
  static Mutex& OwnerMutex();

  std::vector<void*> owners_ GUARDED_BY(OwnerMutex());

  // Which registry each owner is attached to, for the whole process.
  using OwnerMap = std::map<void*, CleanupRegistry*>;
  static std::unique_ptr<OwnerMap>& OwnerMapSlot() REQUIRES(OwnerMutex());
  static OwnerMap& EnsureOwnerMap() REQUIRES(OwnerMutex());
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_CLEANUP_REGISTRY_H_
