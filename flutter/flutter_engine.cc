/*
 * Wraps the C engine handle: the constructor turns the project into C properties, creates the
 * engine and gives its messenger to a C++ wrapper. Later calls go through engine_; once it is null
 * they do nothing or report failure. A view controller takes the engine with RelinquishEngine and
 * hands a borrowed handle back through AdoptBorrowedEngine, after which ShutDown only forgets it.
 */
#include "flutter/flutter_engine.h"

#include <exception>
#include <iostream>
#include <utility>
#include <vector>

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project) {
  std::vector<const char*> argv;
  for (const std::string& argument : project.dart_entrypoint_arguments()) {
    argv.push_back(argument.c_str());
  }
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.dart_entrypoint =
      project.dart_entrypoint().empty() ? nullptr : project.dart_entrypoint().c_str();
  properties.dart_entrypoint_argc = static_cast<int>(argv.size());
  properties.dart_entrypoint_argv = argv.empty() ? nullptr : argv.data();
  engine_ = FlutterDesktopEngineCreate(&properties);
  // The wrapper holds its own messenger reference, so it stays usable after the engine is gone.
  messenger_ = std::make_unique<EngineBinaryMessenger>(
      engine_ ? FlutterDesktopEngineGetMessenger(engine_) : nullptr);
}

FlutterEngine::~FlutterEngine() { ShutDown(); }

bool FlutterEngine::Run(const std::string& entry_point) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!engine_) return false;
  return FlutterDesktopEngineRun(engine_, entry_point.empty() ? nullptr : entry_point.c_str());
}

void FlutterEngine::ShutDown() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // A borrowed engine is left to its view controller. Clearing the pointer makes a repeated call,
  // such as the destructor's, harmless.
  if (engine_ && owns_engine_) FlutterDesktopEngineDestroy(engine_);
  engine_ = nullptr;
}

void FlutterEngine::ReloadSystemFonts() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (engine_) FlutterDesktopEngineReloadSystemFonts(engine_);
}

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!engine_) return;
  next_frame_callback_ = std::move(callback);
  FlutterDesktopEngineSetNextFrameCallback(engine_, &OnNextFrame, this);
}

void FlutterEngine::OnNextFrame(void* user_data) {
  auto* self = static_cast<FlutterEngine*>(user_data);
  // Emptying the member before the call lets the callback request another frame callback without
  // replacing the function that is running.
  std::function<void()> callback = std::move(self->next_frame_callback_);
  self->next_frame_callback_ = nullptr;
  if (!callback) return;
  // Exceptions must not unwind into the engine's C code, which called this function.
  try {
    callback();
  } catch (const std::exception& e) {
    std::cerr << "Unhandled exception in next-frame callback: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Unhandled exception in next-frame callback" << std::endl;
  }
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!engine_) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't running; call Run first."
              << std::endl;
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

FlutterDesktopEngineRef FlutterEngine::RelinquishEngine() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // engine_ keeps the handle although its new owner may destroy the engine, so AdoptBorrowedEngine
  // must follow before any other use.
  owns_engine_ = false;
  return engine_;
}

void FlutterEngine::AdoptBorrowedEngine(FlutterDesktopEngineRef engine) {
  // Neither destroys the previous engine nor rebuilds messenger_, so `engine` must be the
  // relinquished one or null.
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  owns_engine_ = false;
  engine_ = engine;
}

}  // namespace flutter
