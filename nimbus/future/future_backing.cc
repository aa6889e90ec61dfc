/*
 * Frees what a future's record holds when the record dies: each stored pointer goes to the delete
 * function kept beside it, and callbacks still attached have their user data freed without being
 * run.
 */
#include "nimbus/future/future_backing.h"

#include "nimbus/future/future_proxy.h"
#include "nimbus/runtime/log.h"

namespace nimbus {

void CompletionCallbackEntry::FreeUserData() {
  if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
}

FutureBacking::FutureBacking(void* result_data, FutureDataDeleteFn result_data_delete_fn)
    : data(result_data), data_delete_fn(result_data_delete_fn) {}

FutureBacking::~FutureBacking() {
  if (single_callback) {
    single_callback->FreeUserData();
    single_callback.reset();
  }
  while (!callbacks.empty()) {
    std::unique_ptr<CompletionCallbackEntry> entry = std::move(callbacks.front());
    callbacks.pop_front();
    entry->FreeUserData();
  }
  // After a failed check the data is left alone rather than passed to a
  // missing delete function.
  if (data != nullptr) {
    if (data_delete_fn == nullptr) {
      LogAssert("data_delete_fn != nullptr");
    } else {
      data_delete_fn(data);
    }
    data = nullptr;
  }
  if (context_data != nullptr) {
    if (context_data_delete_fn == nullptr) {
      LogAssert("context_data_delete_fn != nullptr");
    } else {
      context_data_delete_fn(context_data);
    }
    context_data = nullptr;
  }
  // Destroying clients here cannot free the result data a second time: a client shares the
  // pointer, but LastResult gives it a delete function that does nothing.
  proxy.reset();
}

}  // namespace nimbus
