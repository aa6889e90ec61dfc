#ifndef NIMBUS_APP_APP_REGISTRY_H_
#define NIMBUS_APP_APP_REGISTRY_H_

// The process-wide table of live apps, keyed by name in byte-wise order (a
// name that is a prefix of another comes first). Per app it keeps a logger
// (parent: the system logger, own level verbose) and a cleanup registry that
// has the app attached as owner. The registry does not own the apps.
//
// Thread safety: every operation may be called from any thread; all of them
// run under the registry lock (RegistryMutex(), shared with the library
// registry). Registration notifies the app initializers and takes a callback
// module reference under that lock; unregistration also runs the app's cleanup
// registry there. Those callbacks may call back into the registry but must not
// wait for another thread that needs it.

#include <string>
#include <vector>

#include "nimbus/app/app_initializer.h"

namespace nimbus {

class App;
class CleanupRegistry;
class Logger;

// Registers `app` under its name, atomically with the check that the name is
// free: makes its record (logger, cleanup registry), logs the "Added app ..."
// debug line (the API key masked but for its last four characters), takes one
// callback module reference and notifies the app initializers, whose results
// go into `results` (may be null). Answers `app`; answers null, with no other
// effect, when an app of that name is already registered.
App* RegisterApp(App* app, InitResults* results);

// The app registered under exactly `name`, or null.
App* LookupApp(const std::string& name);

// The logger of the app registered under `name` (App::logger), or null. It
// lives as long as that app.
Logger* LookupAppLogger(const std::string& name);

// The cleanup registry of the app registered under `name`, or null. It lives
// until that app is unregistered.
CleanupRegistry* LookupAppCleanupRegistry(const std::string& name);

// Every live app except the default app in name order, then the default app
// if there is one.
std::vector<App*> ListApps();

// The default app if there is one, else the app with the lowest name, else
// null.
App* AnyApp();

// True when `name` is "__NIMAPP_DEFAULT".
bool IsDefaultAppName(const std::string& name);

// Removes `app`'s record: runs its cleanup registry, notifies the initializers
// of the destruction and releases its callback module reference (with
// `flush_all` when it was the last app, and then also deletes the library
// registry). An app that is not registered removes nothing but still releases
// one callback module reference. The cleanup actions and initializers it runs
// may call back into the registry; unregistering the same app again from
// them does nothing (the running removal completes it). Run by the app's
// destructor.
void UnregisterApp(App* app);

// Destroys every app live at the call: the non-default apps in name order,
// then the default app. The registry lock is not held while an app is
// destroyed (its heartbeat job may need it), so no other thread may destroy
// these apps meanwhile. Must not be called with the registry lock held.
void DestroyAllApps();

}  // namespace nimbus

#endif  // NIMBUS_APP_APP_REGISTRY_H_
