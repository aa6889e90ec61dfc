/*
 * Keeps the table of app initializers and calls them when an app is created or destroyed. Register
 * adds a caller-owned record under its name, the notify methods walk the table in name order and
 * call the records whose flag is set, and the enable methods change that flag in the record
 * itself. They share one map behind one recursive lock, which stays held while the callbacks run.
 * The free functions forward to the process-wide instance.
 */
#include "nimbus/app/app_initializer.h"

#include <map>
#include <string>

#include "base/no_destructor.h"
#include "nimbus/runtime/log.h"

namespace nimbus {

AppInitializerRegistry& AppInitializerRegistry::Process() {
  // Built on the first call, so a registration made during another source file's static
  // initialisation finds it ready whatever the initialisation order.
  static kinly::NoDestructor<AppInitializerRegistry> registry;
  return *registry;
}

void AppInitializerRegistry::Register(AppInitializer* initializer) {
  if (initializer == nullptr || initializer->name == nullptr) return;
  MutexLock lock(mutex_);
  if (initializers_.count(initializer->name) != 0) {
    LogWarning(
        "%s is already registered for callbacks on app initialization,  "
        "ignoring.",
        initializer->name);
    return;
  }
  LogDebug("Registered app initializer %s (enabled: %d)", initializer->name,
           initializer->enabled ? 1 : 0);
  initializers_[initializer->name] = initializer;
}

void AppInitializerRegistry::NotifyAppCreated(App& app, InitResults* results) {
  // Emptied before the walk, so the caller's old entries go even when nothing is registered.
  if (results != nullptr) results->clear();
  MutexLock lock(mutex_);
  for (const auto& entry : initializers_) {
    AppInitializer* initializer = entry.second;
    // The flag is read when the walk reaches the record, so a callback that runs earlier can still
    // switch a later one on or off within this same notification.
    if (!initializer->enabled) continue;
    InitResult result = initializer->on_app_created != nullptr
                            ? initializer->on_app_created(app)
                            : kInitResultSuccess;
    // A failure is stored like any other value and does not stop the walk.
    if (results != nullptr) (*results)[entry.first] = result;
  }
}

void AppInitializerRegistry::NotifyAppDestroyed(App& app) {
  MutexLock lock(mutex_);
  for (const auto& entry : initializers_) {
    AppInitializer* initializer = entry.second;
    if (initializer->enabled && initializer->on_app_destroyed != nullptr) {
      initializer->on_app_destroyed(app);
    }
  }
}

void AppInitializerRegistry::SetEnabled(const std::string& name, bool enable) {
  MutexLock lock(mutex_);
  // Quiet until the first registration.
  if (initializers_.empty()) return;
  auto it = initializers_.find(name);
  if (it == initializers_.end()) {
    LogDebug("App initializer %s not found, failed to enable.", name.c_str());
    return;
  }
  LogDebug("%s app initializer %s", enable ? "Enabling" : "Disabling",
           name.c_str());
  it->second->enabled = enable;
}

void AppInitializerRegistry::SetAllEnabled(bool enable) {
  MutexLock lock(mutex_);
  if (initializers_.empty()) return;
  LogDebug("%s all app initializers", enable ? "Enabling" : "Disabling");
  for (const auto& entry : initializers_) {
    LogDebug("%s %s", enable ? "Enable" : "Disable", entry.first.c_str());
    entry.second->enabled = enable;
  }
}

bool AppInitializerRegistry::IsEnabled(const std::string& name) {
  MutexLock lock(mutex_);
  // Looked up with find because operator[] would insert a null record for an unknown name, which
  // the next walk would dereference.
  auto it = initializers_.find(name);
  return it != initializers_.end() && it->second->enabled;
}

void RegisterAppInitializer(AppInitializer* initializer) {
  AppInitializerRegistry::Process().Register(initializer);
}

void NotifyAppCreated(App& app, InitResults* results) {
  AppInitializerRegistry::Process().NotifyAppCreated(app, results);
}

void NotifyAppDestroyed(App& app) { AppInitializerRegistry::Process().NotifyAppDestroyed(app); }

void SetAppInitializerEnabled(const std::string& name, bool enable) {
  AppInitializerRegistry::Process().SetEnabled(name, enable);
}

void SetAllAppInitializersEnabled(bool enable) {
  AppInitializerRegistry::Process().SetAllEnabled(enable);
}

bool IsAppInitializerEnabled(const std::string& name) {
  return AppInitializerRegistry::Process().IsEnabled(name);
}

}  // namespace nimbus
