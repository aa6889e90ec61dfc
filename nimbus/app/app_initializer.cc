#include "nimbus/app/app_initializer.h"

#include <map>
#include <memory>
#include <string>

#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/mutex.h"
#include "nimbus/app/runtime/no_destructor.h"

namespace nimbus {
namespace {

// Byte-wise ordered; std::string compares bytes as unsigned characters.
using InitializerMap = std::map<std::string, AppInitializer*>;

Mutex& InitializerMutex() {
  static NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

// Made by the first registration. Leaked on purpose so that it outlives
// static destruction.
std::unique_ptr<InitializerMap>& Initializers() REQUIRES(InitializerMutex()) {
  static NoDestructor<std::unique_ptr<InitializerMap>> map;
  return *map;
}

}  // namespace

void RegisterAppInitializer(AppInitializer* initializer) {
  if (initializer == nullptr || initializer->name == nullptr) return;
  MutexLock lock(InitializerMutex());
  std::unique_ptr<InitializerMap>& map = Initializers();
  if (!map) map = std::make_unique<InitializerMap>();
  if (map->count(initializer->name) != 0) {
    LogWarning(
        "%s is already registered for callbacks on app initialization,  "
        "ignoring.",
        initializer->name);
    return;
  }
  LogDebug("Registered app initializer %s (enabled: %d)", initializer->name,
           initializer->enabled ? 1 : 0);
  (*map)[initializer->name] = initializer;
}

void NotifyAppCreated(App& app, InitResults* results) {
  if (results != nullptr) results->clear();
  MutexLock lock(InitializerMutex());
  if (!Initializers()) return;
  for (const auto& entry : *Initializers()) {
    AppInitializer* initializer = entry.second;
    if (!initializer->enabled) continue;
    InitResult result = initializer->on_app_created != nullptr
                            ? initializer->on_app_created(app)
                            : kInitResultSuccess;
    if (results != nullptr) (*results)[entry.first] = result;
  }
}

void NotifyAppDestroyed(App& app) {
  MutexLock lock(InitializerMutex());
  if (!Initializers()) return;
  for (const auto& entry : *Initializers()) {
    AppInitializer* initializer = entry.second;
    if (initializer->enabled && initializer->on_app_destroyed != nullptr) {
      initializer->on_app_destroyed(app);
    }
  }
}

void SetAppInitializerEnabled(const std::string& name, bool enable) {
  MutexLock lock(InitializerMutex());
  if (!Initializers()) return;
  auto it = Initializers()->find(name);
  if (it == Initializers()->end()) {
    LogDebug("App initializer %s not found, failed to enable.", name.c_str());
    return;
  }
  LogDebug("%s app initializer %s", enable ? "Enabling" : "Disabling",
           name.c_str());
  it->second->enabled = enable;
}

void SetAllAppInitializersEnabled(bool enable) {
  MutexLock lock(InitializerMutex());
  if (!Initializers()) return;
  LogDebug("%s all app initializers", enable ? "Enabling" : "Disabling");
  for (const auto& entry : *Initializers()) {
    LogDebug("%s %s", enable ? "Enable" : "Disable", entry.first.c_str());
    entry.second->enabled = enable;
  }
}

bool IsAppInitializerEnabled(const std::string& name) {
  MutexLock lock(InitializerMutex());
  if (!Initializers()) return false;
  auto it = Initializers()->find(name);
  return it != Initializers()->end() && it->second->enabled;
}

void ResetAppInitializersForTesting() {
  MutexLock lock(InitializerMutex());
  Initializers().reset();
}

}  // namespace nimbus
