// FlutterEngine: owns (or, inside a view controller, wraps) an engine.
//
// Threads: use on the platform thread, the thread that made the object
// (checked, see base/thread_checker.h).

#ifndef FLUTTER_FLUTTER_ENGINE_H_
#define FLUTTER_FLUTTER_ENGINE_H_

#include <functional>
#include <memory>
#include <string>

#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"
#include "flutter/dart_project.h"
#include "flutter/engine_binary_messenger.h"
#include "flutter/flutter_windows.h"
#include "flutter/plugin_registry.h"

namespace flutter {

class FlutterEngine : public PluginRegistry {
 public:
  // Creates an engine for `project`, not yet running.
  explicit FlutterEngine(const DartProject& project);
  // Shuts the engine down if this object still owns it.
  ~FlutterEngine() override;

  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  // Starts the engine headless, at `entry_point` (empty: the project's entry
  // point). False when it cannot start (missing project files, already
  // running, no engine).
  bool Run(const std::string& entry_point = std::string());

  // Shuts the engine down and frees it; registrars and their plugins go with
  // it. Afterwards the object has no engine.
  void ShutDown();

  // The engine's messenger; answers empty once the engine is gone.
  BinaryMessenger* messenger() {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    return messenger_.get();
  }

  void ReloadSystemFonts();

  // `callback` runs once, on the platform thread, after the next frame.
  void SetNextFrameCallback(std::function<void()> callback);

  // PluginRegistry.
  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

  // For FlutterViewController: hands the engine over (this object no longer
  // owns it) and returns it.
  FlutterDesktopEngineRef RelinquishEngine();
  // For FlutterViewController: the engine now lives in `engine` (null when
  // the view controller could not be created and the engine is gone).
  void AdoptBorrowedEngine(FlutterDesktopEngineRef engine);

 private:
  static void OnNextFrame(void* user_data);

  FlutterDesktopEngineRef engine_ = nullptr;
  bool owns_engine_ = true;
  std::unique_ptr<EngineBinaryMessenger> messenger_;
  std::function<void()> next_frame_callback_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter

#endif  // FLUTTER_FLUTTER_ENGINE_H_
