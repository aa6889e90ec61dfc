// `FutureProxy`: forwards one future's completion to its client futures.
//
// `ReferenceCountedFutureImpl::LastResult` on a function slot whose future is
// still pending hands out a new *client* future instead of the slot's own
// (the *source*). The source's backing then owns a proxy that lists the
// clients; completing the source completes every client with the same error
// code and message, and each client reads the source's result data.
//
// References: the proxy's client list and each client's context record hold
// counted handles of the client, and each client holds one reference on its
// source. A source with clients, and its clients, therefore stay alive until
// one of them is force-released or the API is destroyed.
//
// Thread safety: every operation takes the proxy's recursive mutex; callers
// that also need the API's mutex take it first.
#ifndef NIMBUS_FUTURE_FUTURE_PROXY_H_
#define NIMBUS_FUTURE_FUTURE_PROXY_H_

#include <vector>

#include "nimbus/future/future_handle.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {

class ReferenceCountedFutureImpl;

class FutureProxy {
 public:
  // `source` names the source future (detached: it holds no reference).
  FutureProxy(ReferenceCountedFutureImpl* api, const FutureHandle& source);
  // Force-releases every client whose future still exists, then drops the
  // list. Runs when the source's backing is destroyed, under the API's mutex.
  ~FutureProxy();

  FutureProxy(const FutureProxy&) = delete;
  FutureProxy& operator=(const FutureProxy&) = delete;

  // Makes `client` (a counted handle) a client: takes one reference on the
  // source and appends the handle.
  void RegisterClient(const FutureHandle& client);

  // Forgets the first client with `client_id` (its entry is overwritten by the
  // invalid handle) and drops the reference it held on the source.
  void UnregisterClient(FutureHandleId client_id);

  // The ids of the live clients, in registration order.
  std::vector<FutureHandleId> ClientIds();

  const FutureHandle& source() const { return source_; }

 private:
  // Recursive: ~FutureProxy force-releases clients, whose records call UnregisterClient.
  Mutex mutex_{Mutex::kModeRecursive};
  std::vector<FutureHandle> clients_ GUARDED_BY(mutex_);
  ReferenceCountedFutureImpl* api_;
  FutureHandle source_;
};

// Context data of a client future: the proxy and a counted handle of the
// client. Freeing it (`DeleteProxyClientRecord`, the client's context-data
// delete function) unregisters the client from the proxy.
struct ProxyClientRecord {
  FutureProxy* proxy;
  FutureHandle client;
};
void DeleteProxyClientRecord(void* record);

}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_PROXY_H_
