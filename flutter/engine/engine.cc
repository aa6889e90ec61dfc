/*
 * Carries an engine through construction, running and shutdown, and passes messages and frame
 * events between the host, the view and the task queue. Construction copies the properties; Run
 * creates the task runner and sets running_, the flag that GetRegistrar, OnFramePresented and
 * ReceiveFromHost test before they do their work. Replies and next-frame callbacks are posted to
 * the task runner rather than called on the spot, so the host is not re-entered from its own call.
 * Shutdown clears the flag first and then takes down what Run and the plugins built up.
 */
#include "flutter/engine/engine.h"

#include <cstdio>

#include "flutter/engine/messenger.h"
#include "flutter/engine/script_runner.h"
#include "flutter/engine/task_runner.h"
#include "flutter/engine/view.h"

using flutter_standin::ProjectFilesExist;
using flutter_standin::ScriptRunner;
using flutter_standin::TaskRunner;

namespace {

// A null path becomes an empty one, since building a std::wstring from a null pointer is
// undefined.
std::wstring CopyPath(const wchar_t* path) { return path ? std::wstring(path) : std::wstring(); }

}  // namespace

FlutterDesktopEngine::FlutterDesktopEngine(const FlutterDesktopEngineProperties& properties)
    : messenger_(new FlutterDesktopMessenger(this)) {
  files_.assets_path = CopyPath(properties.assets_path);
  files_.icu_data_path = CopyPath(properties.icu_data_path);
  files_.aot_library_path = CopyPath(properties.aot_library_path);
  if (properties.dart_entrypoint) entry_point_ = properties.dart_entrypoint;
  if (properties.dart_entrypoint_argv) {
    for (int i = 0; i < properties.dart_entrypoint_argc; ++i) {
      const char* argument = properties.dart_entrypoint_argv[i];
      // A null argument is kept as an empty string so that the arguments after it keep their
      // index.
      arguments_.emplace_back(argument ? argument : "");
    }
  }
}

FlutterDesktopEngine::~FlutterDesktopEngine() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  Shutdown();
  // An engine that never ran leaves Shutdown at its first check, so the messenger is detached here
  // as well; others may hold references that outlive this engine.
  messenger_->DetachEngine();
  messenger_->Release();
}

bool FlutterDesktopEngine::Run(const char* entry_point) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (running_) return false;
  // The steps that can fail come before running_ is set, so a failed Run leaves the engine stopped
  // and can be tried again.
  if (!ProjectFilesExist(files_)) return false;
  task_runner_ = TaskRunner::Create();
  if (!task_runner_) return false;
  // Null or "" keeps the entry point taken from the properties.
  if (entry_point && *entry_point) entry_point_ = entry_point;
  running_ = true;
  return true;
}

void FlutterDesktopEngine::Shutdown() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!running_) return;
  // Cleared before the handlers run: a handler that calls Shutdown returns at the check above, and
  // one that asks for a registrar gets null, so the list cannot grow during the loop.
  running_ = false;
  // Registrars go newest first; each handler may still use the messenger.
  while (!registrars_.empty()) {
    // Off the list before its handler runs, yet kept alive by this local until the handler has
    // returned.
    std::unique_ptr<FlutterDesktopPluginRegistrar> registrar = std::move(registrars_.back());
    registrars_.pop_back();
    if (registrar->destruction_handler) {
      try {
        registrar->destruction_handler(registrar.get());
      } catch (...) {
        std::fprintf(stderr, "flutter engine: the destruction handler of %s failed\n",
                     registrar->plugin_name.c_str());
      }
    }
  }
  messenger_->DetachEngine();
  next_frame_callback_ = FrameCallback();
  script_.reset();
  task_runner_.reset();
}

FlutterDesktopPluginRegistrar* FlutterDesktopEngine::GetRegistrar(const char* plugin_name) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!running_) {
    std::fprintf(stderr,
                 "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");
    std::fflush(stderr);
    return nullptr;
  }
  // A null name and "" share one registrar.
  const std::string name = plugin_name ? plugin_name : "";
  for (const auto& registrar : registrars_) {
    if (registrar->plugin_name == name) return registrar.get();
  }
  auto registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
  registrar->engine = this;
  registrar->plugin_name = name;
  registrars_.push_back(std::move(registrar));
  return registrars_.back().get();
}

void FlutterDesktopEngine::SetNextFrameCallback(void (*callback)(void*), void* user_data) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  next_frame_callback_ = FrameCallback{callback, user_data};
}

void FlutterDesktopEngine::ReloadSystemFonts() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  ++font_reloads_;
  if (view_) view_->SetStatus("system fonts reloaded (" + std::to_string(font_reloads_) + ")");
}

void FlutterDesktopEngine::OnFramePresented() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!running_ || !task_runner_) return;
  if (next_frame_callback_.callback) {
    // Taken now, so a callback set after this frame waits for the next one.
    const FrameCallback due = next_frame_callback_;
    next_frame_callback_ = FrameCallback();
    task_runner_->PostTask([due] { due.callback(due.user_data); });
  }
  if (!first_frame_presented_) {
    first_frame_presented_ = true;
    // Looked up once, at the first presented frame; later frames skip this block.
    script_ = ScriptRunner::FromEnvironment(this);
    if (script_) script_->Start();
  }
}

bool FlutterDesktopEngine::ReceiveFromHost(const char* channel, size_t size,
                                           FlutterDesktopBinaryReply reply, void* user_data) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!running_ || !channel) return false;
  if (view_) {
    view_->SetStatus("host sent " + std::to_string(size) + " bytes on " + channel);
  }
  if (reply) {
    // The Dart side has no handlers: the reply is empty, and like every reply
    // it comes later, on the platform thread.
    task_runner_->PostTask([reply, user_data] { reply(nullptr, 0, user_data); });
  }
  return true;
}
