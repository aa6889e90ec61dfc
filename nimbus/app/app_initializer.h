#ifndef NIMBUS_APP_APP_INITIALIZER_H_
#define NIMBUS_APP_APP_INITIALIZER_H_

// The app initializer registry: modules register an AppInitializer to be told
// when apps are created and destroyed. Initializers are kept in byte-wise
// order of their names and notified in that order.
//
// The process has one registry, which apps notify and which the free
// functions below use; a test that needs an empty registry makes its own
// `AppInitializerRegistry`.
//
// Thread safety: notifications, enable changes and queries run under the
// registry's recursive lock, so initializer functions may enable or disable
// initializers but must not wait for another thread that needs the registry.
// Register initializers before other threads use the registry (for example
// during static initialisation).

#include <map>
#include <string>

#include "nimbus/runtime/mutex.h"

namespace nimbus {

class App;

// Result of an initializer's on_app_created. Values other than these two count
// as failures.
enum InitResult : int {
  kInitResultSuccess = 0,
  kInitResultFailedMissingDependency = 1,
};

// Results of one notification, keyed by initializer name.
using InitResults = std::map<std::string, InitResult>;

// Provided by the registering module; the registry keeps a pointer to it, so
// it must live as long as the process (typically a static object).
struct AppInitializer {
  const char* name;                       // registry key, not owned
  InitResult (*on_app_created)(App& app);  // may be null (counts as success)
  void (*on_app_destroyed)(App& app);      // may be null
  bool enabled;                            // only enabled ones are notified
};

// Registered initializers by name. The registry keeps pointers to the
// records, never copies or frees them.
class AppInitializerRegistry {
 public:
  AppInitializerRegistry() = default;
  AppInitializerRegistry(const AppInitializerRegistry&) = delete;
  AppInitializerRegistry& operator=(const AppInitializerRegistry&) = delete;

  // The process's registry, which apps notify. Never destroyed, so that it
  // may be used during static initialisation and exit.
  static AppInitializerRegistry& Process();

  // As RegisterAppInitializer and the other free functions below, on this
  // registry.
  void Register(AppInitializer* initializer);
  void NotifyAppCreated(App& app, InitResults* results);
  void NotifyAppDestroyed(App& app);
  void SetEnabled(const std::string& name, bool enable);
  void SetAllEnabled(bool enable);
  bool IsEnabled(const std::string& name);

 private:
  // Byte-wise ordered; std::string compares bytes as unsigned characters.
  using InitializerMap = std::map<std::string, AppInitializer*>;

  // Recursive: initializer functions run under it and may enable or disable initializers.
  Mutex mutex_{Mutex::kModeRecursive};
  InitializerMap initializers_ GUARDED_BY(mutex_);
};

// The calls below work on AppInitializerRegistry::Process().

// Adds `initializer` under its name. A name that is already registered logs a
// warning and keeps the earlier registration.
void RegisterAppInitializer(AppInitializer* initializer);

// Calls on_app_created of every enabled initializer in name order. `results`,
// when given, is emptied first and then receives one entry per enabled
// initializer.
void NotifyAppCreated(App& app, InitResults* results);

// Calls on_app_destroyed of every enabled initializer that has one, in name
// order.
void NotifyAppDestroyed(App& app);

// Enables or disables one initializer (a debug line either way; unknown names
// change nothing).
void SetAppInitializerEnabled(const std::string& name, bool enable);

// Enables or disables every registered initializer.
void SetAllAppInitializersEnabled(bool enable);

// False when no initializer of that name is registered.
bool IsAppInitializerEnabled(const std::string& name);

}  // namespace nimbus

#endif  // NIMBUS_APP_APP_INITIALIZER_H_
