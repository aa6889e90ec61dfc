// The abstract interface of a future API and the value types it trades in.
//
// A future API owns futures: it numbers them, counts references to them,
// stores their status, error and result, and runs completion callbacks.
// `Future` objects and counted `FutureHandle`s reach their API only through
// this interface; `ReferenceCountedFutureImpl` is the implementation.
//
// Every operation answers a handle that names no future (id 0, released, or
// of a destroyed API) with defaults: status `kFutureStatusInvalid`, error
// code -1, message "Invalid Future", result data null; the other operations
// then do nothing.
#ifndef NIMBUS_FUTURE_FUTURE_API_INTERFACE_H_
#define NIMBUS_FUTURE_FUTURE_API_INTERFACE_H_

#include <cstdint>
#include <functional>

#include "nimbus/future/future_handle.h"
#include "nimbus/runtime/cleanup_registry.h"

namespace nimbus {

class Future;

enum FutureStatus : int32_t {
  kFutureStatusComplete = 0,
  kFutureStatusPending = 1,
  // Only ever returned for a handle that names no future.
  kFutureStatusInvalid = 2,
};

// Answers for a handle that names no future.
constexpr int kFutureErrorInvalid = -1;
extern const char kFutureErrorMessageInvalid[];  // "Invalid Future"

// A completion callback: receives the completed future and its user data.
using CompletionCallback = void (*)(const Future& future, void* user_data);
// Frees a piece of user, result or context data.
using FutureDataDeleteFn = void (*)(void* data);
// A completion callback as a callable object.
using CompletionFunction = std::function<void(const Future& future)>;

// Names a registered completion callback, for `RemoveCompletionCallback`.
// All three fields null: no callback.
struct CompletionCallbackHandle {
  CompletionCallback callback = nullptr;
  void* user_data = nullptr;
  FutureDataDeleteFn user_data_delete_fn = nullptr;

  bool empty() const {
    return callback == nullptr && user_data == nullptr && user_data_delete_fn == nullptr;
  }
};

namespace detail {

// Thread safety: every operation may be called from any thread; an
// implementation serialises them.
class FutureApiInterface {
 public:
  FutureApiInterface() = default;
  FutureApiInterface(const FutureApiInterface&) = delete;
  FutureApiInterface& operator=(const FutureApiInterface&) = delete;

  virtual ~FutureApiInterface();

  // Adds one reference to the future.
  virtual void AddFutureReference(const FutureHandle& handle) = 0;
  // Drops one reference; the future is destroyed when none is left.
  virtual void ReleaseFutureReference(const FutureHandle& handle) = 0;
  virtual FutureStatus GetFutureStatus(const FutureHandle& handle) const = 0;
  virtual int GetFutureErrorCode(const FutureHandle& handle) const = 0;
  // The text stays valid while the future lives.
  virtual const char* GetFutureErrorMessage(const FutureHandle& handle) const = 0;
  // The result data once the future is complete; null while it is pending.
  virtual const void* GetFutureResultData(const FutureHandle& handle) const = 0;
  // Registers `callback`, which runs once when the future completes (at once,
  // on the calling thread, if it already is; the result is then empty). With
  // `single_completion` it replaces the future's earlier single callback.
  // The API owns `user_data` from here on and frees it with
  // `user_data_delete_fn` (if not null) after the callback ran or when the
  // callback is dropped.
  virtual CompletionCallbackHandle AddCompletionCallback(
      const FutureHandle& handle, CompletionCallback callback, void* user_data,
      FutureDataDeleteFn user_data_delete_fn, bool single_completion) = 0;
  // Unregisters the callback named by `callback_handle` without running it.
  virtual void RemoveCompletionCallback(const FutureHandle& handle,
                                        CompletionCallbackHandle callback_handle) = 0;
  // As `AddCompletionCallback`, with a copy of `callback` as the callback.
  virtual CompletionCallbackHandle AddCompletionFunction(const FutureHandle& handle,
                                                         CompletionFunction callback,
                                                         bool single_completion) = 0;
  // Registers `future` so that destroying the API releases it (through
  // `Future::Release` on the destroying thread).
  virtual void TrackFutureForCleanup(Future* future) = 0;
  // Ends the registration; called with the future's mutex held. False when
  // the API's destruction has already taken the future's release and it has
  // not finished (it waits for that mutex): the caller then calls
  // `AwaitFutureCleanup` once, without holding the mutex, before the future
  // may go away; the API stays alive until then.
  virtual bool UntrackFutureForCleanup(Future* future) = 0;
  virtual void AwaitFutureCleanup(Future* future) = 0;

  // The registry of the counted handles of this API (see future_handle.h).
  // It lives here so that a handle needs nothing but this interface; the
  // implementation runs its cleanup when it is destroyed.
  CleanupRegistry& handle_registry() { return handle_registry_; }

 private:
  CleanupRegistry handle_registry_;
};

}  // namespace detail
}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_API_INTERFACE_H_
