#include "nimbus/app/app_registry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "nimbus/app/app.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/app/registry_lock.h"
#include "nimbus/runtime/callback.h"
#include "nimbus/runtime/cleanup_registry.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

// Number of trailing API key characters the debug line shows.
constexpr size_t kShownKeyCharacters = 4;

struct AppRecord {
  explicit AppRecord(App* registered) : app(registered) {}
  App* app;
  // Set while UnregisterApp runs the record's callbacks.
  bool removing = false;
  CleanupRegistry cleanup;
};

using AppTable = std::map<std::string, std::unique_ptr<AppRecord>>;

// Registry state. Leaked on purpose so that it outlives static destruction.
struct RegistryState {
  App* default_app = nullptr;
  std::unique_ptr<AppTable> apps;
};

RegistryState& State() REQUIRES(RegistryMutex()) {
  static kinly::NoDestructor<RegistryState> state;
  return *state;
}

AppRecord* FindRecord(const std::string& name) REQUIRES(RegistryMutex()) {
  RegistryState& state = State();
  if (!state.apps) return nullptr;
  auto it = state.apps->find(name);
  return it == state.apps->end() ? nullptr : it->second.get();
}

// Only the last characters of a key reach the log; the rest is masked.
std::string MaskedKey(const std::string& key) {
  if (key.size() <= kShownKeyCharacters) return std::string(key.size(), '*');
  return std::string(key.size() - kShownKeyCharacters, '*') +
         key.substr(key.size() - kShownKeyCharacters);
}

unsigned int LowAddressBits(const App* app) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(app) &
                                   0xFFFFFFFFu);
}

}  // namespace

App* RegisterApp(App* app, InitResults* results) {
  if (app == nullptr) return nullptr;
  MutexLock lock(RegistryMutex());
  if (FindRecord(app->name()) != nullptr) return nullptr;
  RegistryState& state = State();
  if (IsDefaultAppName(app->name())) state.default_app = app;
  auto record = std::make_unique<AppRecord>(app);
  record->cleanup.AttachOwner(app);
  if (!state.apps) state.apps = std::make_unique<AppTable>();
  (*state.apps)[app->name()] = std::move(record);
  const AppOptions& options = app->options();
  LogDebug(
      "Added app name=%s: options, api_key=%s, app_id=%s, database_url=%s, "
      "messaging_sender_id=%s, storage_bucket=%s, project_id=%s (0x%08x)",
      app->name().c_str(), MaskedKey(options.api_key).c_str(),
      options.app_id.c_str(), options.database_url.c_str(),
      options.messaging_sender_id.c_str(), options.storage_bucket.c_str(),
      options.project_id.c_str(), LowAddressBits(app));
  callback::Initialize();
  NotifyAppCreated(*app, results);
  return app;
}

App* LookupApp(const std::string& name) {
  MutexLock lock(RegistryMutex());
  AppRecord* record = FindRecord(name);
  return record == nullptr ? nullptr : record->app;
}

Logger* LookupAppLogger(const std::string& name) {
  MutexLock lock(RegistryMutex());
  AppRecord* record = FindRecord(name);
  return record == nullptr ? nullptr : &record->app->logger();
}

CleanupRegistry* LookupAppCleanupRegistry(const std::string& name) {
  MutexLock lock(RegistryMutex());
  AppRecord* record = FindRecord(name);
  return record == nullptr ? nullptr : &record->cleanup;
}

std::vector<App*> ListApps() {
  MutexLock lock(RegistryMutex());
  std::vector<App*> apps;
  const RegistryState& state = State();
  if (!state.apps) return apps;
  for (const auto& entry : *state.apps) {
    if (entry.second->app != state.default_app) {
      apps.push_back(entry.second->app);
    }
  }
  if (state.default_app != nullptr) apps.push_back(state.default_app);
  return apps;
}

App* AnyApp() {
  MutexLock lock(RegistryMutex());
  const RegistryState& state = State();
  if (state.default_app != nullptr) return state.default_app;
  if (!state.apps || state.apps->empty()) return nullptr;
  return state.apps->begin()->second->app;
}

bool IsDefaultAppName(const std::string& name) {
  return name == App::kDefaultAppName;
}

void UnregisterApp(App* app) {
  if (app == nullptr) return;
  MutexLock lock(RegistryMutex());
  RegistryState& state = State();
  if (!state.apps) return;
  const std::string name = app->name();
  AppRecord* record = FindRecord(name);
  if (record == nullptr) {
    callback::Terminate(false);
    return;
  }
  // A cleanup action or initializer of this very removal unregistering the
  // app again: the running removal finishes the job.
  if (record->removing) return;
  record->removing = true;
  LogDebug("Deleting app %s (0x%08x)", name.c_str(), LowAddressBits(app));
  record->cleanup.RunCleanup();
  NotifyAppDestroyed(*app);
  // The callbacks above may have changed the table (they may create or delete
  // other apps): find the record again rather than keep a position in it.
  if (FindRecord(name) != record) return;
  if (state.default_app == record->app) state.default_app = nullptr;
  state.apps->erase(name);
  if (state.apps->empty()) {
    state.apps.reset();
    callback::Terminate(true);
    DeleteLibraryRegistry();
  } else {
    callback::Terminate(false);
  }
}

void DestroyAllApps() {
  // Deleting an app waits for its heartbeat job, which may need the registry
  // lock (for the user agent): so the apps are deleted without holding it.
  // Deleting an app unregisters it, so the list is taken first.
  for (App* app : ListApps()) delete app;
}

}  // namespace nimbus
