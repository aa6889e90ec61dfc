// PluginRegistrar: the C++ side of one engine registrar handle. It gives the
// engine's messenger to plugins and owns the plugins added to it.
//
// PluginRegistrarManager keeps one registrar object per handle: made on first
// request, destroyed (with its plugins, last added first) when the engine
// drops the handle at shutdown.
//
// Threads: use on the platform thread. A registrar object belongs to the
// thread that made it (checked, see base/thread_checker.h); the manager may be
// asked from any thread.

#ifndef FLUTTER_PLUGIN_REGISTRAR_H_
#define FLUTTER_PLUGIN_REGISTRAR_H_

#include <map>
#include <memory>
#include <vector>

#include "base/no_destructor.h"
#include "base/std_mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"
#include "flutter/engine_binary_messenger.h"
#include "flutter/flutter_windows.h"
#include "flutter/plugin.h"

namespace flutter {

class PluginRegistrar {
 public:
  // `registrar` is borrowed; the engine owns it.
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar);
  // Destroys the plugins, last added first, then the messenger.
  virtual ~PluginRegistrar();

  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  // The engine's messenger, owned by the registrar.
  BinaryMessenger* messenger() {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    return &messenger_;
  }

  // Takes ownership of `plugin`; it lives as long as the registrar.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  EngineBinaryMessenger messenger_;
  // Declared after the messenger: plugins go first.
  std::vector<std::unique_ptr<Plugin>> plugins_;
  kinly::ThreadChecker thread_checker_;
};

class PluginRegistrarManager {
 public:
  // The process-wide (per module) manager. Never destroyed.
  static PluginRegistrarManager* GetInstance();

  // The registrar object of `registrar`, of type T (a PluginRegistrar with a
  // constructor taking the handle), made on first request. Null for a null
  // handle, or when the handle's object was made with another type. Owned by
  // the manager until the engine drops the handle.
  template <typename T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    if (registrar == nullptr) return nullptr;
    kinly::StdMutexLock lock(mutex_);
    std::unique_ptr<PluginRegistrar>& entry = registrars_[registrar];
    if (!entry) {
      entry = std::make_unique<T>(registrar);
      FlutterDesktopPluginRegistrarSetDestructionHandler(registrar, &OnRegistrarDestroyed);
    }
    return dynamic_cast<T*>(entry.get());
  }

  // Destroys every registrar object now (for tests that restart engines).
  void Reset();

 private:
  friend class kinly::NoDestructor<PluginRegistrarManager>;
  PluginRegistrarManager() = default;

  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar);

  kinly::StdMutex mutex_;
  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_
      GUARDED_BY(mutex_);
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_REGISTRAR_H_
