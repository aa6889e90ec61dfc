// `FutureHandle`: the name of one future within one future API.
//
// A handle is an id (unsigned 64-bit, 0 never issued) and a pointer to the
// future API that owns the future. A handle whose api is set is *counted*: it
// holds one reference on its future, and it is registered under its own
// address in the API's handle cleanup registry, whose action sets the handle's
// api to null when the API is destroyed (the handle then no longer releases
// anything). A handle whose api is null holds nothing; if its id is not 0 it
// still names the future ("detached"), which is how a `Future` keeps its
// handle.
//
// Copying a counted handle adds a reference; moving passes the reference on
// and re-registers the handle under its new address; assigning or destroying
// releases the reference the target held.
//
// Thread safety: a handle is a value; one handle object must not be used from
// two threads at once. Different handles of the same API may be used from any
// threads (the API serialises the reference counting). A handle must not be
// used while its API is being destroyed.
#ifndef NIMBUS_FUTURE_FUTURE_HANDLE_H_
#define NIMBUS_FUTURE_FUTURE_HANDLE_H_

#include <cstdint>

namespace nimbus {

namespace detail {
class FutureApiInterface;
}  // namespace detail

using FutureHandleId = uint64_t;

// The id of no future.
constexpr FutureHandleId kInvalidFutureHandleId = 0;

class FutureHandle {
 public:
  // The invalid handle: id 0, api null.
  constexpr FutureHandle() : id_(kInvalidFutureHandleId), api_(nullptr) {}

  // Names future `id` of `api`. With a non-null `api` this adds a reference
  // (`AddFutureReference`) and registers the handle; with a null `api` the
  // handle is detached and holds nothing.
  FutureHandle(FutureHandleId id, detail::FutureApiInterface* api);

  FutureHandle(const FutureHandle& other);
  FutureHandle(FutureHandle&& other) noexcept;
  FutureHandle& operator=(const FutureHandle& other);
  FutureHandle& operator=(FutureHandle&& other) noexcept;
  ~FutureHandle();

  // A detached handle for `id`: names the future without holding it.
  static FutureHandle Detached(FutureHandleId id) { return FutureHandle(id, nullptr); }

  FutureHandleId id() const { return id_; }
  detail::FutureApiInterface* api() const { return api_; }

  // Releases the reference (if counted) but keeps the id.
  void Detach();

  // The process-wide invalid handle, used to overwrite dead entries.
  static const FutureHandle kInvalidHandle;

 private:
  // Unregisters, releases the reference and clears api; keeps the id.
  void ReleaseReference();
  void Register();
  void Unregister();
  static void ClearApi(void* handle);

  FutureHandleId id_;
  detail::FutureApiInterface* api_;
};

}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_HANDLE_H_
