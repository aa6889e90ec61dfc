#ifndef NIMBUS_APP_APP_H_
#define NIMBUS_APP_APP_H_

// A named, configured instance of the Nimbus app library. Creating an app
// completes its required options from the configuration file, records the
// library's own version entries, registers it in the app registry and starts
// its daily heartbeat.

#include <memory>
#include <string>

#include "nimbus/app/app_initializer.h"
#include "nimbus/app/app_options.h"
#include "nimbus/app/heartbeat/date_provider.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"

namespace nimbus {

namespace heartbeat {
class HeartbeatController;
}  // namespace heartbeat

class App {
 public:
  // The name of the default app.
  static constexpr char kDefaultAppName[] = "__NIMAPP_DEFAULT";

  // Answers the live app called `name`, unchanged, when there is one (logging
  // "App %s already created, options will not be applied."). Otherwise
  // completes a copy of `options` (AppOptions::CompleteRequiredOptions),
  // records the common library versions, makes the app's heartbeat file
  // (its folder and an empty file, when missing), registers the app, and
  // asks its heartbeat controller to record today's heartbeat (later, on the
  // controller's own thread). The file work is done before the registry lock
  // is taken, so other apps' calls never wait on this app's disk. Answers null when the required options cannot be
  // completed; the registry is then unchanged.
  //
  // If another thread registers the same name while this call runs, the app
  // made here is discarded and the other thread's app is answered, as if it
  // had existed from the start.
  //
  // The app becomes visible to other threads (LookupApp, ListApps) only once
  // it is complete, so another thread may delete it as soon as it sees it.
  //
  // A new app belongs to the process: destroy it with `delete` (which
  // unregisters it) or with DestroyAllApps(). Any thread may call it.
  static App* Create(const AppOptions& options, const std::string& name);
  // As above; the configuration file (when options are missing) and the new
  // app's heartbeat file are reached through `file_system`, which must
  // outlive the app.
  static App* Create(const AppOptions& options, const std::string& name,
                     FileSystem& file_system);
  // Create(options, kDefaultAppName).
  static App* Create(const AppOptions& options);
  // Loads the default options (AppOptions::LoadDefaultOptions); null when
  // that fails, else Create(those options, kDefaultAppName).
  static App* Create();
  // As above; the configuration file and the new app's heartbeat file are
  // reached through `file_system`, which must outlive the app.
  static App* Create(FileSystem& file_system);

  // Stops the heartbeat controller's jobs (waiting for one that is running;
  // the others are dropped), since they use the app's logger and date
  // provider; then unregisters the app (running its cleanup registry and the
  // initializers' destruction notifications) and drops the controller.
  // Because of that wait it must not run while the registry lock is held (for
  // example from an initializer's or a cleanup action's function).
  ~App();

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& name() const { return name_; }
  const AppOptions& options() const { return options_; }
  // The app initializers' results, keyed by initializer name.
  const InitResults& init_results() const { return init_results_; }
  // The options' package name, ".", and the app's name.
  const std::string& heartbeat_key() const { return heartbeat_key_; }
  // The app's logger: verbose, under the system logger. Its heartbeat
  // controller logs through it.
  Logger& logger() { return logger_; }
  // Shared with whoever else holds it; null only while the app is being
  // created.
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller() const {
    return heartbeat_controller_;
  }

 private:
  App(const std::string& name, const AppOptions& options);

  const std::string name_;
  const AppOptions options_;
  const std::string heartbeat_key_;
  InitResults init_results_;
  // Lent to the heartbeat controller, so declared before it.
  Logger logger_{&GetSystemLogger(), kLogLevelVerbose};
  heartbeat::DateProviderImpl date_provider_;
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller_;
  bool registered_ = false;
};

}  // namespace nimbus

#endif  // NIMBUS_APP_APP_H_
