#include "nimbus/future/future.h"

#include <utility>

namespace nimbus {

Future::Future() : api_(nullptr) {}

Future::Future(detail::FutureApiInterface* api, const FutureHandle& handle) : Future() {
  Adopt(api, handle, /*add_reference=*/true);
}

Future::Future(const Future& other) : Future() {
  FutureHandle handle;
  detail::FutureApiInterface* api = other.Snapshot(&handle);
  Adopt(api, handle, /*add_reference=*/true);
}

Future::Future(Future&& other) : Future() { *this = std::move(other); }

Future& Future::operator=(const Future& other) {
  if (this == &other) return *this;
  Release();
  FutureHandle handle;
  detail::FutureApiInterface* api = other.Snapshot(&handle);
  Adopt(api, handle, /*add_reference=*/true);
  return *this;
}

Future& Future::operator=(Future&& other) {
  if (this == &other) return *this;
  Release();
  FutureHandle handle;
  detail::FutureApiInterface* api = other.Detach(&handle);
  // The reference passes on unchanged.
  Adopt(api, handle, /*add_reference=*/false);
  return *this;
}

Future::~Future() { Release(); }

void Future::Release() { Detach(nullptr); }

detail::FutureApiInterface* Future::Detach(FutureHandle* keep) {
  detail::FutureApiInterface* kept = nullptr;
  detail::FutureApiInterface* awaited = nullptr;
  {
    MutexLock lock(mutex_);
    if (api_ == nullptr) return nullptr;
    // While this object is registered with its API, holds its mutex and has
    // `api_` set, the API is alive: its destruction releases each registered
    // `Future` through `Release`, which waits for this mutex. So the
    // reference goes back before the registration ends.
    if (keep == nullptr) api_->ReleaseFutureReference(handle_);
    if (!api_->UntrackFutureForCleanup(this)) {
      // The destruction has taken this object's release already and waits
      // for us: a reference to be kept goes back too.
      awaited = api_;
      if (keep != nullptr) api_->ReleaseFutureReference(handle_);
    } else if (keep != nullptr) {
      kept = api_;
      *keep = handle_;
    }
    api_ = nullptr;
  }
  // The destruction's release of this object waits for the mutex released
  // above and then finds nothing to do; until it has returned, this object
  // must stay as it is.
  if (awaited != nullptr) awaited->AwaitFutureCleanup(this);
  return kept;
}

FutureStatus Future::status() const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  return api != nullptr ? api->GetFutureStatus(handle) : kFutureStatusInvalid;
}

int Future::error() const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  return api != nullptr ? api->GetFutureErrorCode(handle) : kFutureErrorInvalid;
}

const char* Future::error_message() const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  return api != nullptr ? api->GetFutureErrorMessage(handle) : kFutureErrorMessageInvalid;
}

const void* Future::result_void() const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  return api != nullptr ? api->GetFutureResultData(handle) : nullptr;
}

CompletionCallbackHandle Future::OnCompletion(CompletionCallback callback, void* user_data,
                                              FutureDataDeleteFn user_data_delete_fn,
                                              bool single_completion) const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  if (api == nullptr) {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    return CompletionCallbackHandle();
  }
  return api->AddCompletionCallback(handle, callback, user_data, user_data_delete_fn,
                                    single_completion);
}

CompletionCallbackHandle Future::OnCompletion(CompletionFunction callback,
                                              bool single_completion) const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  if (api == nullptr) return CompletionCallbackHandle();
  return api->AddCompletionFunction(handle, std::move(callback), single_completion);
}

void Future::RemoveOnCompletion(CompletionCallbackHandle callback_handle) const {
  FutureHandle handle;
  detail::FutureApiInterface* api = Snapshot(&handle);
  if (api != nullptr) api->RemoveCompletionCallback(handle, callback_handle);
}

FutureHandle Future::handle() const {
  MutexLock lock(mutex_);
  return handle_;
}

FutureHandleId Future::id() const {
  MutexLock lock(mutex_);
  return handle_.id();
}

detail::FutureApiInterface* Future::api() const {
  MutexLock lock(mutex_);
  return api_;
}

detail::FutureApiInterface* Future::Snapshot(FutureHandle* handle) const {
  MutexLock lock(mutex_);
  *handle = handle_;
  return api_;
}

void Future::Adopt(detail::FutureApiInterface* api, const FutureHandle& handle,
                   bool add_reference) {
  MutexLock lock(mutex_);
  api_ = api;
  handle_ = FutureHandle::Detached(handle.id());
  if (api_ == nullptr) return;
  if (add_reference) api_->AddFutureReference(handle_);
  api_->TrackFutureForCleanup(this);
}

void Future::ReleaseForCleanup(void* future) { static_cast<Future*>(future)->Release(); }

}  // namespace nimbus
