// `ReferenceCountedFutureImpl`: a future API with reference-counted futures.
//
// An owner creates one API with the number of function slots (operations) it
// needs, `Allocate`s a future per call, fills the result and `Complete`s the
// future when the work is done, and hands `Future` objects to its callers.
// Each slot remembers the future its operation returned last (`LastResult`).
//
// Ids start at 1 and rise by one; 0 is never issued, also after the counter
// wraps, and an id still in use is skipped. A future is pending from
// `Allocate` until `Complete` and complete afterwards; its backing lives while
// something holds a reference (counted handles, `Future`s, attached completion
// callbacks) and is destroyed when the last one is released, by
// `ForceReleaseFuture`, or with the API.
//
// Completion callbacks run on the thread that completes the future (or that
// registers the callback on a complete future), never under the API's mutex:
// the mutex is released around each callback, which may therefore query,
// reference, release, complete or register on the same API. The single
// callback runs first, then the listed ones in registration order; each
// entry's user-data delete function runs right after its callback.
//
// Destroying the API releases every `Future` and detaches every counted
// handle still on it; each backing still alive after that is freed after the
// warning "Future with handle %d still exists though its backing API 0x%X is
// being deleted. Please call Future::Release() before deleting the backing
// API.", in ascending id order.
//
// Misuse is reported through `LogAssert` (completing a future that is not
// pending, releasing a future whose count is 0, data without a delete
// function); the call then has no further effect.
//
// Thread safety: every operation may be called from any thread and takes the
// API's recursive mutex. An API must not be destroyed while another thread
// uses it; an owner that cannot rule that out checks `IsSafeToDelete` and
// otherwise calls `RequestDeletion`, after which the API deletes itself at the
// end of the next `Complete` that runs outside any completion callback.
// Lock order: the API's mutex before a proxy's mutex; a `Future`'s mutex
// before the API's and before the future registry's. The destruction releases
// the `Future`s with no lock held, so a `Future` may be released or destroyed
// on another thread while the API is destroyed.
#ifndef NIMBUS_FUTURE_REFERENCE_COUNTED_FUTURE_IMPL_H_
#define NIMBUS_FUTURE_REFERENCE_COUNTED_FUTURE_IMPL_H_

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "nimbus/future/future.h"
#include "nimbus/future/future_api_interface.h"
#include "nimbus/future/future_backing.h"
#include "nimbus/future/future_handle.h"
#include "nimbus/runtime/cleanup_registry.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {

class ReferenceCountedFutureImpl : public detail::FutureApiInterface {
 public:
  // The largest future id.
  static constexpr FutureHandleId kLastFutureId = ~FutureHandleId{0};

  // An API with `function_count` slots (negative counts as 0). Future ids are
  // issued from 1 upward; after `last_id` the count starts again at 1,
  // skipping ids still in use, so 0 is never issued. By default the count
  // runs through every id; a test passes a small `last_id` to reach the wrap
  // (0 counts as the default). At most `last_id - 1` futures may be alive
  // when one is allocated.
  explicit ReferenceCountedFutureImpl(int function_count,
                                      FutureHandleId last_id = kLastFutureId);
  ~ReferenceCountedFutureImpl() override;

  // FutureApiInterface. A handle that names no future gets the defaults
  // described in future_api_interface.h.
  void AddFutureReference(const FutureHandle& handle) override;
  void ReleaseFutureReference(const FutureHandle& handle) override;
  FutureStatus GetFutureStatus(const FutureHandle& handle) const override;
  int GetFutureErrorCode(const FutureHandle& handle) const override;
  const char* GetFutureErrorMessage(const FutureHandle& handle) const override;
  const void* GetFutureResultData(const FutureHandle& handle) const override;
  // When `handle` names no future, or `callback` is null, nothing is
  // registered: `user_data_delete_fn` (if any) frees `user_data` at once, so
  // the data never leaks, and the result is empty.
  CompletionCallbackHandle AddCompletionCallback(const FutureHandle& handle,
                                                 CompletionCallback callback, void* user_data,
                                                 FutureDataDeleteFn user_data_delete_fn,
                                                 bool single_completion) override;
  // Removes the single callback if it equals `callback_handle` in all three
  // fields, then the first listed callback that does; their user-data delete
  // functions run. A future left without any reference is destroyed.
  void RemoveCompletionCallback(const FutureHandle& handle,
                                CompletionCallbackHandle callback_handle) override;
  // When `handle` names no future, or `callback` is empty, nothing is
  // registered and the copy is freed at once; the result is empty.
  CompletionCallbackHandle AddCompletionFunction(const FutureHandle& handle,
                                                 CompletionFunction callback,
                                                 bool single_completion) override;
  void TrackFutureForCleanup(Future* future) override;
  bool UntrackFutureForCleanup(Future* future) override;
  void AwaitFutureCleanup(Future* future) override;

  // Creates a pending future holding `data` (owned from here on, freed with
  // `data_delete_fn`) and returns a counted handle to it. With
  // 0 <= `function_index` < slot count the slot's last result becomes this
  // future (the slot's previous future is released); -1 means no slot.
  FutureHandle Allocate(int function_index, void* data = nullptr,
                        FutureDataDeleteFn data_delete_fn = nullptr);

  // Completes the future with `error` and `error_message` (null reads back
  // as ""), completes the clients of its proxy the same way, then runs the
  // clients' and the future's completion callbacks. Does nothing when the
  // handle names no future; a future that is not pending raises the
  // assertion "GetFutureStatus(handle) == kFutureStatusPending" and stays as
  // it was. Must not be called while holding `mutex()`.
  void Complete(const FutureHandle& handle, int error, const char* error_message = nullptr);

  // Gives the future context data, freed with `delete_context_data_fn` when
  // the future is destroyed. A previous context value is not freed.
  void SetContextData(const FutureHandle& handle, void* context_data,
                      FutureDataDeleteFn delete_context_data_fn);

  // The backing's result data whatever its status, for the completing side
  // to fill before it completes. Hold `mutex()` while using the backing.
  static void* GetResultData(FutureBacking* backing) { return backing->data; }

  // The future the slot's operation returned last. If that future is still
  // pending, a new client future is returned instead: it completes together
  // with it, with the same error and message, and reads its result data.
  // Otherwise a copy of the slot's future (empty if the slot is empty, or if
  // `function_index` is not a slot).
  Future LastResult(int function_index);

  // The backing of future `id`, or null. The pointer is valid only while the
  // caller holds `mutex()`.
  FutureBacking* FindBacking(FutureHandleId id);

  // Destroys the future whatever its reference count.
  void ForceReleaseFuture(const FutureHandle& handle);

  // False while any future is pending or a completion callback runs.
  bool IsSafeToDelete() const;
  // True when futures are held by more than the slots' last results.
  bool HasExternalReferences() const;
  void RequestDeletion();
  bool IsDeletionRequested() const;
  bool IsRunningCallback() const;

  // The API's recursive mutex, for a completing side that works on a backing.
  Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
  int function_count() const { return function_count_; }

 private:
  using BackingMap = std::map<FutureHandleId, std::unique_ptr<FutureBacking>>;

  const FutureBacking* FindBackingConst(FutureHandleId id) const REQUIRES(mutex_);
  // Removes the backing from the map, then destroys it.
  void DestroyBacking(BackingMap::iterator it) REQUIRES(mutex_);
  // Drops the reference held by a detached callback entry; destroys the
  // backing when that was the last one.
  void DropCallbackReference(FutureHandleId id) REQUIRES(mutex_);
  // Sets the status of a pending future to complete.
  void MarkComplete(FutureHandleId id) REQUIRES(mutex_);
  // Marks the clients of `backing`'s proxy complete with its error and
  // message; returns the ids of those it completed.
  std::vector<FutureHandleId> CompleteProxyClients(const FutureBacking& backing)
      REQUIRES(mutex_);
  // Entered with the mutex held once by this thread; returns with it
  // released. Runs the future's pending completion callbacks one by one with
  // the mutex released around each.
  void ReleaseMutexAndRunCallbacks(FutureHandleId id) RELEASE(mutex_);
  // Deletes this API when deletion was requested and no callback runs.
  void HonourDeletionRequest();

  // Recursive: operations call one another with it held (LastResult -> Allocate, SetContextData).
  mutable Mutex mutex_{Mutex::kModeRecursive};
  BackingMap backings_ GUARDED_BY(mutex_);
  // The id the next `Allocate` tries first; never 0.
  FutureHandleId next_id_ GUARDED_BY(mutex_) = 1;
  const FutureHandleId last_id_;
  const int function_count_;  // the slots
  std::vector<Future> last_results_ GUARDED_BY(mutex_);  // one per slot
  CleanupRegistry future_registry_;
  // Completion callbacks running now, on any thread.
  int running_callbacks_ GUARDED_BY(mutex_) = 0;
  bool deletion_requested_ GUARDED_BY(mutex_) = false;
};

}  // namespace nimbus

#endif  // NIMBUS_FUTURE_REFERENCE_COUNTED_FUTURE_IMPL_H_
