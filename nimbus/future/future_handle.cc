/*
 * Keeps a handle's reference on its future and its entry in the API's registry in step. Both are
 * taken when a handle gains an api and given up through ReleaseReference, except that a move hands
 * the reference over and swaps the registration; once ClearApi has run, later releases do nothing.
 */
#include "nimbus/future/future_handle.h"

#include "nimbus/future/future_api_interface.h"

namespace nimbus {

const FutureHandle FutureHandle::kInvalidHandle;

FutureHandle::FutureHandle(FutureHandleId id, detail::FutureApiInterface* api)
    : id_(id), api_(api) {
  if (api_ != nullptr) {
    api_->AddFutureReference(*this);
    Register();
  }
}

FutureHandle::FutureHandle(const FutureHandle& other) : FutureHandle(other.id_, other.api_) {}

FutureHandle::FutureHandle(FutureHandle&& other) noexcept : id_(other.id_), api_(other.api_) {
  // The reference moves with the handle; only the registration follows the
  // new address.
  if (api_ != nullptr) {
    Register();
    other.Unregister();
  }
  other.id_ = kInvalidFutureHandleId;
  other.api_ = nullptr;
}

FutureHandle& FutureHandle::operator=(const FutureHandle& other) {
  if (this == &other) return *this;
  // When both handles name the same future, the reference held by `other` keeps it alive through
  // this release.
  ReleaseReference();
  id_ = other.id_;
  api_ = other.api_;
  if (api_ != nullptr) {
    api_->AddFutureReference(*this);
    Register();
  }
  return *this;
}

FutureHandle& FutureHandle::operator=(FutureHandle&& other) noexcept {
  if (this == &other) return *this;
  ReleaseReference();
  id_ = other.id_;
  api_ = other.api_;
  if (api_ != nullptr) {
    Register();
    other.Unregister();
  }
  other.id_ = kInvalidFutureHandleId;
  other.api_ = nullptr;
  return *this;
}

FutureHandle::~FutureHandle() { ReleaseReference(); }

void FutureHandle::Detach() { ReleaseReference(); }

void FutureHandle::ReleaseReference() {
  if (api_ == nullptr) return;
  // Must come before api_ is cleared, because the registry is reached through it.
  Unregister();
  api_->ReleaseFutureReference(*this);
  api_ = nullptr;
}

void FutureHandle::Register() { api_->handle_registry().AddObject(this, &FutureHandle::ClearApi); }

void FutureHandle::Unregister() { api_->handle_registry().RemoveObject(this); }

// Gives no reference back; the API destroys its remaining backings itself.
void FutureHandle::ClearApi(void* handle) { static_cast<FutureHandle*>(handle)->api_ = nullptr; }

}  // namespace nimbus
