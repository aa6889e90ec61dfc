/*
 * Lists the clients of one source future and ties their lifetimes together. A registered client
 * puts a reference on the source; freeing its context record takes that back through
 * UnregisterClient. Entries are blanked rather than erased, so the destructor's index stays right
 * when a release re-enters the list.
 */
#include "nimbus/future/future_proxy.h"

#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus {

FutureProxy::FutureProxy(ReferenceCountedFutureImpl* api, const FutureHandle& source)
    : api_(api), source_(FutureHandle::Detached(source.id())) {}

FutureProxy::~FutureProxy() {
  MutexLock lock(mutex_);
  // Index loop: force-releasing a client frees its context record, which
  // overwrites the client's entry in place.
  for (size_t i = 0; i < clients_.size(); ++i) {
    const FutureHandleId client_id = clients_[i].id();
    if (client_id != kInvalidFutureHandleId) {
      MutexLock api_lock(api_->mutex());
      if (api_->FindBacking(client_id) != nullptr) {
        // The client's record calls UnregisterClient on this thread, so the recursive mutex is
        // taken again; its release of the source finds no backing, as the source has already left
        // the API's map.
        api_->ForceReleaseFuture(FutureHandle::Detached(client_id));
      }
    }
    clients_[i] = FutureHandle::kInvalidHandle;
  }
  clients_.clear();
}

void FutureProxy::RegisterClient(const FutureHandle& client) {
  MutexLock lock(mutex_);
  api_->AddFutureReference(source_);
  clients_.push_back(client);
}

void FutureProxy::UnregisterClient(FutureHandleId client_id) {
  MutexLock lock(mutex_);
  for (FutureHandle& client : clients_) {
    if (client.id() == client_id) {
      client = FutureHandle::kInvalidHandle;
      api_->ReleaseFutureReference(source_);
      return;
    }
  }
}

std::vector<FutureHandleId> FutureProxy::ClientIds() {
  MutexLock lock(mutex_);
  std::vector<FutureHandleId> ids;
  for (const FutureHandle& client : clients_) {
    if (client.id() != kInvalidFutureHandleId) ids.push_back(client.id());
  }
  return ids;
}

void DeleteProxyClientRecord(void* record) {
  auto* client_record = static_cast<ProxyClientRecord*>(record);
  // Comes before the delete, since the id is read from the record.
  client_record->proxy->UnregisterClient(client_record->client.id());
  delete client_record;
}

}  // namespace nimbus
