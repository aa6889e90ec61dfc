// The engine (FlutterDesktopEngine): project files, run state, messenger,
// plugin registrars, the next-frame callback and the scripted Dart side.
//
// Everything here runs on the platform thread, the thread that made the
// engine, except what messenger.h allows from other threads (checked, see
// base/thread_checker.h).
//
// Shutdown order: the engine stops running (no new registrars), then every
// registrar is dropped in reverse order of creation with its destruction
// handler called while the messenger is still available (so plugins can remove
// their handlers), then the messenger becomes unavailable, then the script and
// every queued task are dropped.

#ifndef FLUTTER_ENGINE_ENGINE_H_
#define FLUTTER_ENGINE_ENGINE_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/thread_checker.h"
#include "flutter/engine/project_files.h"
#include "flutter/flutter_windows.h"

struct FlutterDesktopView;
struct FlutterDesktopMessenger;

namespace flutter_standin {
class ScriptRunner;
class TaskRunner;
}  // namespace flutter_standin

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngine* engine = nullptr;
  std::string plugin_name;
  void (*destruction_handler)(FlutterDesktopPluginRegistrarRef registrar) = nullptr;
};

struct FlutterDesktopEngine {
 public:
  explicit FlutterDesktopEngine(const FlutterDesktopEngineProperties& properties);
  // Shuts down if running.
  ~FlutterDesktopEngine();

  FlutterDesktopEngine(const FlutterDesktopEngine&) = delete;
  FlutterDesktopEngine& operator=(const FlutterDesktopEngine&) = delete;

  // Starts the engine; false when it already runs, a project file is missing
  // or the engine's message window cannot be made. `entry_point` may be null.
  bool Run(const char* entry_point);
  bool running() const { return running_; }

  // See the shutdown order above. Does nothing when not running.
  void Shutdown();

  // The registrar of `plugin_name` (made on first request), or null with the
  // diagnostic on standard error when the engine does not run.
  FlutterDesktopPluginRegistrar* GetRegistrar(const char* plugin_name);

  // Borrowed; valid while the engine lives (longer with AddRef).
  FlutterDesktopMessenger* messenger() { return messenger_; }

  // Null before Run and after Shutdown.
  flutter_standin::TaskRunner* task_runner() { return task_runner_.get(); }

  void SetNextFrameCallback(void (*callback)(void*), void* user_data);
  void ReloadSystemFonts();
  int font_reloads() const { return font_reloads_; }

  // The view the engine draws into, or null (headless). Set by the view
  // controller; the view is borrowed.
  void set_view(FlutterDesktopView* view) { view_ = view; }
  FlutterDesktopView* view() { return view_; }

  // Called by the view each time it has presented a frame: schedules the
  // pending next-frame callback and, after the first frame, the script.
  void OnFramePresented();

  // A message of the host to the Dart side, which has no handlers: the view
  // shows it; with `reply`, an empty reply follows as a task.
  bool ReceiveFromHost(const char* channel, size_t size, FlutterDesktopBinaryReply reply,
                       void* user_data);

  const std::vector<std::string>& entrypoint_arguments() const { return arguments_; }
  const std::string& entry_point() const { return entry_point_; }

 private:
  struct FrameCallback {
    void (*callback)(void*) = nullptr;
    void* user_data = nullptr;
  };

  flutter_standin::ProjectFiles files_;
  std::string entry_point_;
  std::vector<std::string> arguments_;
  bool running_ = false;
  int font_reloads_ = 0;
  bool first_frame_presented_ = false;
  FrameCallback next_frame_callback_;
  FlutterDesktopMessenger* messenger_;  // one reference owned
  std::vector<std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars_;  // creation order
  FlutterDesktopView* view_ = nullptr;
  std::unique_ptr<flutter_standin::TaskRunner> task_runner_;
  std::unique_ptr<flutter_standin::ScriptRunner> script_;
  kinly::ThreadChecker thread_checker_;
};

#endif  // FLUTTER_ENGINE_ENGINE_H_
