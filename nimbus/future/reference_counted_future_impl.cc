#include "nimbus/future/reference_counted_future_impl.h"

#include <cstdint>
#include <utility>

#include "nimbus/future/future_proxy.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

void CallCompletionFunction(const Future& future, void* user_data) {
  (*static_cast<CompletionFunction*>(user_data))(future);
}

void DeleteCompletionFunction(void* user_data) {
  delete static_cast<CompletionFunction*>(user_data);
}

// Client futures share their source's result data without owning it.
void DoNotDelete(void*) {}

}  // namespace

constexpr FutureHandleId ReferenceCountedFutureImpl::kLastFutureId;

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(int function_count,
                                                       FutureHandleId last_id)
    : last_id_(last_id == kInvalidFutureHandleId ? kLastFutureId : last_id),
      function_count_(function_count > 0 ? function_count : 0),
      last_results_(static_cast<size_t>(function_count_)) {}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  {
    MutexLock lock(mutex_);
    for (Future& last_result : last_results_) last_result.Release();
  }
  // Not under the API's mutex: releasing a `Future` takes its own mutex
  // before the API's. The registry runs each release with no lock held and
  // returns once every `Future` released on another thread meanwhile is done
  // with this API.
  future_registry_.RunCleanup();
  handle_registry().RunCleanup();

  MutexLock lock(mutex_);
  // One at a time from the front: destroying a source also destroys its
  // clients.
  while (!backings_.empty()) {
    auto it = backings_.begin();
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is being deleted. "
        "Please call Future::Release() before deleting the backing API.",
        static_cast<int>(it->first),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu));
    DestroyBacking(it);
  }
}

FutureBacking* ReferenceCountedFutureImpl::FindBacking(FutureHandleId id) {
  MutexLock lock(mutex_);
  auto it = backings_.find(id);
  return it == backings_.end() ? nullptr : it->second.get();
}

const FutureBacking* ReferenceCountedFutureImpl::FindBackingConst(FutureHandleId id) const {
  auto it = backings_.find(id);
  return it == backings_.end() ? nullptr : it->second.get();
}

void ReferenceCountedFutureImpl::DestroyBacking(BackingMap::iterator it) {
  // Out of the map first, so that whatever the destruction triggers (a
  // client's record releasing its source) no longer finds it.
  std::unique_ptr<FutureBacking> backing = std::move(it->second);
  backings_.erase(it);
  backing.reset();
}

void ReferenceCountedFutureImpl::AddFutureReference(const FutureHandle& handle) {
  MutexLock lock(mutex_);
  auto it = backings_.find(handle.id());
  if (it != backings_.end()) ++it->second->reference_count;
}

void ReferenceCountedFutureImpl::ReleaseFutureReference(const FutureHandle& handle) {
  MutexLock lock(mutex_);
  auto it = backings_.find(handle.id());
  if (it == backings_.end()) return;
  FutureBacking* backing = it->second.get();
  if (backing->reference_count <= 0) {
    LogAssert("backing->reference_count > 0");
    return;
  }
  if (--backing->reference_count == 0) DestroyBacking(it);
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const FutureBacking* backing = FindBackingConst(handle.id());
  return backing != nullptr ? backing->status : kFutureStatusInvalid;
}

int ReferenceCountedFutureImpl::GetFutureErrorCode(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const FutureBacking* backing = FindBackingConst(handle.id());
  return backing != nullptr ? backing->error : kFutureErrorInvalid;
}

const char* ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const FutureBacking* backing = FindBackingConst(handle.id());
  return backing != nullptr ? backing->error_message.c_str() : kFutureErrorMessageInvalid;
}

const void* ReferenceCountedFutureImpl::GetFutureResultData(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  const FutureBacking* backing = FindBackingConst(handle.id());
  if (backing == nullptr || backing->status != kFutureStatusComplete) return nullptr;
  return backing->data;
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallback(
    const FutureHandle& handle, CompletionCallback callback, void* user_data,
    FutureDataDeleteFn user_data_delete_fn, bool single_completion) {
  auto entry = std::make_unique<CompletionCallbackEntry>();
  entry->callback = callback;
  entry->user_data = user_data;
  entry->user_data_delete_fn = user_data_delete_fn;

  mutex_.Lock();
  auto it = backings_.find(handle.id());
  if (it == backings_.end() || callback == nullptr) {
    mutex_.Unlock();
    // The API owns the user data from the call on; with nowhere to keep it,
    // it is freed now.
    entry->FreeUserData();
    return CompletionCallbackHandle();
  }
  FutureBacking* backing = it->second.get();
  // The new entry's reference is taken before the replaced one is dropped,
  // so the count never touches 0 on the way.
  ++backing->reference_count;
  if (single_completion) {
    std::unique_ptr<CompletionCallbackEntry> replaced = std::move(backing->single_callback);
    backing->single_callback = std::move(entry);
    if (replaced) {
      replaced->FreeUserData();
      --backing->reference_count;
    }
  } else {
    backing->callbacks.push_back(std::move(entry));
  }
  if (backing->status == kFutureStatusComplete) {
    ReleaseMutexAndRunCallbacks(handle.id());
    return CompletionCallbackHandle();
  }
  mutex_.Unlock();
  CompletionCallbackHandle result;
  result.callback = callback;
  result.user_data = user_data;
  result.user_data_delete_fn = user_data_delete_fn;
  return result;
}

void ReferenceCountedFutureImpl::RemoveCompletionCallback(
    const FutureHandle& handle, CompletionCallbackHandle callback_handle) {
  MutexLock lock(mutex_);
  FutureBacking* backing = FindBacking(handle.id());
  if (backing == nullptr) return;
  if (backing->single_callback && backing->single_callback->Matches(callback_handle)) {
    std::unique_ptr<CompletionCallbackEntry> removed = std::move(backing->single_callback);
    removed->FreeUserData();
    DropCallbackReference(handle.id());
    backing = FindBacking(handle.id());
    if (backing == nullptr) return;
  }
  for (auto it = backing->callbacks.begin(); it != backing->callbacks.end(); ++it) {
    if ((*it)->Matches(callback_handle)) {
      std::unique_ptr<CompletionCallbackEntry> removed = std::move(*it);
      backing->callbacks.erase(it);
      removed->FreeUserData();
      DropCallbackReference(handle.id());
      return;
    }
  }
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionFunction(
    const FutureHandle& handle, CompletionFunction callback, bool single_completion) {
  if (!callback) return CompletionCallbackHandle();
  auto* copy = new CompletionFunction(std::move(callback));
  return AddCompletionCallback(handle, &CallCompletionFunction, copy, &DeleteCompletionFunction,
                               single_completion);
}

// The future registry has its own recursive mutex; taking the API's here as
// well would only add the order API -> registry, against registry -> Future
// -> API when the registry runs its cleanup.
void ReferenceCountedFutureImpl::TrackFutureForCleanup(Future* future) {
  future_registry_.AddObject(future, &Future::ReleaseForCleanup);
}

bool ReferenceCountedFutureImpl::UntrackFutureForCleanup(Future* future) {
  // Not `RemoveObject`: the caller holds the future's mutex, which the
  // cleanup action (`Future::Release`) takes.
  return future_registry_.DetachObject(future);
}

void ReferenceCountedFutureImpl::AwaitFutureCleanup(Future* future) {
  future_registry_.AwaitAction(future);
}

FutureHandle ReferenceCountedFutureImpl::Allocate(int function_index, void* data,
                                                  FutureDataDeleteFn data_delete_fn) {
  auto backing = std::make_unique<FutureBacking>(data, data_delete_fn);
  MutexLock lock(mutex_);
  // After the last id the count starts again at 1 (0 is never issued); ids
  // still in use are skipped.
  const auto after = [this](FutureHandleId id) -> FutureHandleId {
    return id == last_id_ ? 1 : id + 1;
  };
  FutureHandleId id = next_id_;
  while (backings_.count(id) != 0) id = after(id);
  next_id_ = after(id);
  backings_.emplace(id, std::move(backing));

  FutureHandle handle(id, this);
  if (function_index >= 0 && function_index < function_count()) {
    last_results_[static_cast<size_t>(function_index)] = Future(this, handle);
  }
  return handle;
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_message) {
  mutex_.Lock();
  FutureBacking* backing = FindBacking(handle.id());
  if (backing == nullptr) {
    mutex_.Unlock();
    return;
  }
  if (backing->status != kFutureStatusPending) {
    // A finished future keeps the outcome its callbacks saw.
    LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
    mutex_.Unlock();
    return;
  }
  backing->error = error;
  backing->error_message = error_message != nullptr ? error_message : "";
  MarkComplete(handle.id());

  const std::vector<FutureHandleId> clients = CompleteProxyClients(*backing);
  // Clients' callbacks first, then the future's own, each run with the mutex
  // released (a callback may force-release any of these futures).
  for (FutureHandleId client : clients) {
    if (FindBacking(client) != nullptr) {
      ReleaseMutexAndRunCallbacks(client);
      mutex_.Lock();
    }
  }
  if (FindBacking(handle.id()) != nullptr) {
    ReleaseMutexAndRunCallbacks(handle.id());
  } else {
    mutex_.Unlock();
  }
  HonourDeletionRequest();
}

void ReferenceCountedFutureImpl::MarkComplete(FutureHandleId id) {
  FutureBacking* backing = FindBacking(id);
  if (backing == nullptr) {
    LogAssert("backing != nullptr");
    return;
  }
  if (backing->status == kFutureStatusComplete) {
    LogAssert("backing->status != kFutureStatusComplete");
    return;
  }
  backing->status = kFutureStatusComplete;
}

std::vector<FutureHandleId> ReferenceCountedFutureImpl::CompleteProxyClients(
    const FutureBacking& backing) {
  std::vector<FutureHandleId> completed;
  if (!backing.proxy) return completed;
  for (FutureHandleId client : backing.proxy->ClientIds()) {
    FutureBacking* client_backing = FindBacking(client);
    if (client_backing == nullptr || client_backing->status != kFutureStatusPending) continue;
    client_backing->error = backing.error;
    client_backing->error_message = backing.error_message;
    MarkComplete(client);
    completed.push_back(client);
  }
  return completed;
}

void ReferenceCountedFutureImpl::ReleaseMutexAndRunCallbacks(FutureHandleId id) {
  FutureBacking* backing = FindBacking(id);
  if (backing == nullptr) {
    LogAssert("backing != nullptr");
    mutex_.Unlock();
    return;
  }
  if (!backing->single_callback && backing->callbacks.empty()) {
    mutex_.Unlock();
    return;
  }
  {
    // Keeps the future alive until every callback has returned, even when a
    // callback releases the last outside reference.
    Future keep_alive(this, FutureHandle::Detached(id));
    for (;;) {
      // Looked up afresh each time: a callback may have destroyed the future.
      backing = FindBacking(id);
      if (backing == nullptr) break;
      std::unique_ptr<CompletionCallbackEntry> entry;
      if (backing->single_callback) {
        entry = std::move(backing->single_callback);
      } else if (!backing->callbacks.empty()) {
        entry = std::move(backing->callbacks.front());
        backing->callbacks.pop_front();
      } else {
        break;
      }
      ++running_callbacks_;
      mutex_.Unlock();
      entry->callback(keep_alive, entry->user_data);
      mutex_.Lock();
      --running_callbacks_;
      entry->FreeUserData();
      entry.reset();
      backing = FindBacking(id);
      // The keep-alive reference stops this from reaching 0.
      if (backing != nullptr) --backing->reference_count;
    }
    keep_alive.Release();
  }
  mutex_.Unlock();
}

void ReferenceCountedFutureImpl::DropCallbackReference(FutureHandleId id) {
  auto it = backings_.find(id);
  if (it == backings_.end()) return;
  if (--it->second->reference_count <= 0) DestroyBacking(it);
}

void ReferenceCountedFutureImpl::HonourDeletionRequest() {
  bool delete_now;
  {
    MutexLock lock(mutex_);
    // Inside a completion callback the caller further up still uses this
    // API; the outermost completion deletes it.
    delete_now = deletion_requested_ && running_callbacks_ == 0;
  }
  if (delete_now) delete this;
}

void ReferenceCountedFutureImpl::SetContextData(const FutureHandle& handle, void* context_data,
                                                FutureDataDeleteFn delete_context_data_fn) {
  MutexLock lock(mutex_);
  FutureBacking* backing = FindBacking(handle.id());
  if (backing == nullptr) return;
  if (!((delete_context_data_fn != nullptr) || (context_data == nullptr))) {
    LogAssert("(delete_context_data_fn != nullptr) || (context_data == nullptr)");
  }
  backing->context_data = context_data;
  backing->context_data_delete_fn = delete_context_data_fn;
}

Future ReferenceCountedFutureImpl::LastResult(int function_index) {
  // A counted handle keeps the answer alive between the lock and the
  // `Future` built from it.
  FutureHandle answer;
  {
    MutexLock lock(mutex_);
    if (function_index < 0 || function_index >= function_count()) return Future();
    const Future& last = last_results_[static_cast<size_t>(function_index)];
    if (last.status() != kFutureStatusPending) {
      if (last.api() == nullptr) return Future();
      answer = FutureHandle(last.id(), this);
    } else {
      const FutureHandle source = last.handle();
      FutureBacking* source_backing = FindBacking(source.id());
      if (!source_backing->proxy) {
        source_backing->proxy = std::make_unique<FutureProxy>(this, source);
      }
      FutureProxy* proxy = source_backing->proxy.get();
      answer = Allocate(-1, source_backing->data, &DoNotDelete);
      SetContextData(answer, new ProxyClientRecord{proxy, answer}, &DeleteProxyClientRecord);
      proxy->RegisterClient(answer);
    }
  }
  // Built without the API's mutex: a `Future` takes its own mutex before the
  // API's.
  return Future(this, answer);
}

void ReferenceCountedFutureImpl::ForceReleaseFuture(const FutureHandle& handle) {
  MutexLock lock(mutex_);
  FutureBacking* backing = FindBacking(handle.id());
  if (backing == nullptr) return;
  backing->reference_count = 1;
  ReleaseFutureReference(handle);
}

bool ReferenceCountedFutureImpl::IsSafeToDelete() const {
  MutexLock lock(mutex_);
  if (running_callbacks_ > 0) return false;
  for (const auto& entry : backings_) {
    if (entry.second->status == kFutureStatusPending) return false;
  }
  return true;
}

bool ReferenceCountedFutureImpl::HasExternalReferences() const {
  MutexLock lock(mutex_);
  int64_t references = 0;
  for (const auto& entry : backings_) references += entry.second->reference_count;
  int64_t slot_references = 0;
  for (const Future& last_result : last_results_) {
    if (last_result.status() != kFutureStatusInvalid) ++slot_references;
  }
  return references > slot_references;
}

void ReferenceCountedFutureImpl::RequestDeletion() {
  MutexLock lock(mutex_);
  deletion_requested_ = true;
}

bool ReferenceCountedFutureImpl::IsDeletionRequested() const {
  MutexLock lock(mutex_);
  return deletion_requested_;
}

bool ReferenceCountedFutureImpl::IsRunningCallback() const {
  MutexLock lock(mutex_);
  return running_callbacks_ > 0;
}

}  // namespace nimbus
