// `Future`: the caller's view of one pending or finished asynchronous result.
//
// A `Future` names a future of a future API (`ReferenceCountedFutureImpl`).
// While its api is set it holds exactly one reference on that future and is
// registered in the API's future registry, so that destroying the API
// releases it (the `Future` then becomes empty). An empty `Future` (default
// constructed, released, or outlived by its API) answers every query with the
// defaults of an invalid handle: status `kFutureStatusInvalid`, error -1,
// message "Invalid Future", result null.
//
// Thread safety: a `Future` carries its own non-recursive mutex, so one object
// may be copied, queried and released from several threads. While its API is
// being destroyed a `Future` may be released, destroyed or given an empty
// `Future` or one of another API, but not otherwise used; a completion
// callback must not release or reassign the `Future` it receives.
#ifndef NIMBUS_FUTURE_FUTURE_H_
#define NIMBUS_FUTURE_FUTURE_H_

#include "nimbus/future/future_api_interface.h"
#include "nimbus/future/future_handle.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {

class Future {
 public:
  // An empty future.
  Future();
  // Takes one reference on the future named by `handle` in `api` and
  // registers with `api`. A null `api` gives an empty future.
  Future(detail::FutureApiInterface* api, const FutureHandle& handle);

  Future(const Future& other);
  Future(Future&& other);
  Future& operator=(const Future& other);
  // The reference passes from `other` to this object; `other` becomes empty.
  Future& operator=(Future&& other);

  // Same as `Release`.
  ~Future();

  // Drops the reference and becomes empty. Does nothing on an empty future.
  void Release();

  FutureStatus status() const;
  int error() const;
  // Valid while the future lives (at least as long as this object holds it).
  const char* error_message() const;
  // The result data once complete; null while pending and for an empty future.
  const void* result_void() const;

  // Registers a completion callback (see
  // `FutureApiInterface::AddCompletionCallback`). On an empty future nothing is
  // registered, `user_data_delete_fn` (if any) frees `user_data` at once and
  // the result is empty.
  CompletionCallbackHandle OnCompletion(CompletionCallback callback, void* user_data,
                                        FutureDataDeleteFn user_data_delete_fn = nullptr,
                                        bool single_completion = false) const;
  // Registers a copy of `callback` (see `AddCompletionFunction`). On an empty
  // future nothing is registered and the result is empty.
  CompletionCallbackHandle OnCompletion(CompletionFunction callback,
                                        bool single_completion = false) const;
  // Unregisters a callback without running it.
  void RemoveOnCompletion(CompletionCallbackHandle callback_handle) const;

  // The detached handle: names the future, holds no reference.
  FutureHandle handle() const;
  FutureHandleId id() const;
  // The API, or null for an empty future.
  detail::FutureApiInterface* api() const;

 private:
  // Reads api and the handle's id under the mutex.
  detail::FutureApiInterface* Snapshot(FutureHandle* handle) const;
  // Stores `api` and `handle` under the mutex; when `add_reference`, takes a
  // reference. Registers with `api` if set.
  void Adopt(detail::FutureApiInterface* api, const FutureHandle& handle, bool add_reference);
  // Ends the registration and empties this object. With `keep`, hands the
  // reference and the handle to the caller (the API is returned, or null if
  // there was nothing to keep); without, releases the reference. When the
  // API's destruction has already taken this object's release, the reference
  // is released in any case and this waits, without the mutex, until that
  // release has returned.
  detail::FutureApiInterface* Detach(FutureHandle* keep);
  static void ReleaseForCleanup(void* future);

  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  detail::FutureApiInterface* api_ GUARDED_BY(mutex_);
  FutureHandle handle_ GUARDED_BY(mutex_);  // always detached

  friend class ReferenceCountedFutureImpl;
};

}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_H_
