#include "nimbus/future/future_api_registry.h"

#include <map>
#include <memory>

#include "base/no_destructor.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {
namespace {

// Created on first use and never destroyed, so the registry works at any
// point of start-up and shut-down.
Mutex& RegistryMutex() {
  // Recursive: ReleaseFutureApi deletes an API under it, whose deleters may call back here.
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

using ApiMap = std::map<const void*, std::unique_ptr<ReferenceCountedFutureImpl>>;

// Created on first use.
ApiMap* g_apis GUARDED_BY(RegistryMutex()) = nullptr;

}  // namespace

ReferenceCountedFutureImpl* AllocateFutureApi(const void* owner, int function_count) {
  MutexLock lock(RegistryMutex());
  if (g_apis == nullptr) g_apis = new ApiMap();
  std::unique_ptr<ReferenceCountedFutureImpl>& api = (*g_apis)[owner];
  if (!api) api = std::make_unique<ReferenceCountedFutureImpl>(function_count);
  return api.get();
}

void ReleaseFutureApi(const void* owner) {
  MutexLock lock(RegistryMutex());
  if (g_apis == nullptr) return;
  auto it = g_apis->find(owner);
  if (it == g_apis->end()) return;
  // Out of the map before it is destroyed, in case its clean-up reaches the
  // registry again.
  std::unique_ptr<ReferenceCountedFutureImpl> api = std::move(it->second);
  g_apis->erase(it);
  api.reset();
}

}  // namespace nimbus
