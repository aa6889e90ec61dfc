#include "nimbus/app/app.h"

#include <memory>
#include <string>

#include "nimbus/app/app_registry.h"
#include "nimbus/app/heartbeat/heartbeat_controller.h"
#include "nimbus/app/library_registry.h"
#include "nimbus/app/registry_lock.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/semaphore.h"

namespace nimbus {
namespace {

constexpr char kVersionBanner[] = "Nimbus C++ 12.0.0";

void LogAlreadyCreated(const std::string& name) {
  LogError("App %s already created, options will not be applied.",
           name.c_str());
}

}  // namespace

constexpr char App::kDefaultAppName[];

App::App(const std::string& name, const AppOptions& options)
    : name_(name),
      options_(options),
      heartbeat_key_(options.package_name + "." + name) {}

App* App::Create(const AppOptions& options, const std::string& name) {
  return Create(options, name, FileSystem::Default());
}

App* App::Create(const AppOptions& options, const std::string& name,
                 FileSystem& file_system) {
  if (App* existing = LookupApp(name)) {
    LogAlreadyCreated(name);
    return existing;
  }
  LogDebug("Creating Nimbus App %s for %s", name.c_str(), kVersionBanner);
  LogDebug("Validating semaphore creation.");
  { Semaphore probe(0); }

  AppOptions completed = options;
  if (!completed.CompleteRequiredOptions(file_system)) return nullptr;
  RecordCommonLibraries();

  std::unique_ptr<App> app(new App(name, completed));
  // The controller makes the heartbeat folder and file: disk work, done
  // before the registry lock so that no other app's call waits on it.
  auto controller = std::make_shared<heartbeat::HeartbeatController>(
      app->heartbeat_key_, app->logger_, app->date_provider_, file_system);
  // Registration and the rest of the set-up form one step under the registry
  // lock: another thread finds the app (and so may delete it) only once it is
  // complete. The heartbeat job started here needs that lock too and simply
  // runs after it is released.
  MutexLock lock(RegistryMutex());
  if (RegisterApp(app.get(), &app->init_results_) == nullptr) {
    // Another thread registered this name since the check above: its app is
    // the result, and this one goes without ever having been registered.
    controller.reset();
    app.reset();
    LogAlreadyCreated(name);
    return LookupApp(name);
  }
  app->registered_ = true;
  app->heartbeat_controller_ = std::move(controller);
  app->heartbeat_controller_->LogHeartbeat();
  return app.release();
}

App* App::Create(const AppOptions& options) {
  return Create(options, kDefaultAppName);
}

App* App::Create() { return Create(FileSystem::Default()); }

App* App::Create(FileSystem& file_system) {
  std::unique_ptr<AppOptions> options(AppOptions::LoadDefaultOptions(nullptr, file_system));
  if (!options) return nullptr;
  return Create(*options, kDefaultAppName, file_system);
}

App::~App() {
  // The controller's jobs use the app's logger and date provider: stop them
  // before either goes away.
  if (heartbeat_controller_) heartbeat_controller_->Shutdown();
  if (registered_) UnregisterApp(this);
  heartbeat_controller_.reset();
}

}  // namespace nimbus
