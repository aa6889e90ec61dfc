// The record a future API keeps for each live future.
//
// A `FutureBacking` is owned by its `ReferenceCountedFutureImpl` and touched
// only under that API's mutex. Destroying it frees everything it owns, in
// this order: the single completion callback and every listed callback (each
// entry's user-data delete function runs on its user data; no callback runs),
// the result data, the context data, then the proxy (which force-releases the
// client futures still alive).
#ifndef NIMBUS_FUTURE_FUTURE_BACKING_H_
#define NIMBUS_FUTURE_FUTURE_BACKING_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "nimbus/future/future_api_interface.h"

namespace nimbus {

class FutureProxy;

// One registered completion callback. An entry attached to a backing holds
// one unit of the backing's `reference_count`.
struct CompletionCallbackEntry {
  CompletionCallback callback = nullptr;
  void* user_data = nullptr;
  FutureDataDeleteFn user_data_delete_fn = nullptr;

  // True when all three fields equal those of `handle`.
  bool Matches(const CompletionCallbackHandle& handle) const {
    return callback == handle.callback && user_data == handle.user_data &&
           user_data_delete_fn == handle.user_data_delete_fn;
  }
  // Runs the user-data delete function, if any, on the user data.
  void FreeUserData();
};

struct FutureBacking {
  FutureBacking(void* result_data, FutureDataDeleteFn result_data_delete_fn);
  ~FutureBacking();

  FutureBacking(const FutureBacking&) = delete;
  FutureBacking& operator=(const FutureBacking&) = delete;

  FutureStatus status = kFutureStatusPending;
  int32_t error = 0;
  std::string error_message;
  // Handles, `Future` objects and attached callbacks that hold the future.
  int32_t reference_count = 0;
  void* data;
  FutureDataDeleteFn data_delete_fn;
  void* context_data = nullptr;
  FutureDataDeleteFn context_data_delete_fn = nullptr;
  std::unique_ptr<CompletionCallbackEntry> single_callback;
  // In registration order.
  std::list<std::unique_ptr<CompletionCallbackEntry>> callbacks;
  std::unique_ptr<FutureProxy> proxy;
};

}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_BACKING_H_
