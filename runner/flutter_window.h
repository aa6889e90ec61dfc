// FlutterWindow: the host's top-level window, whose content is the Flutter
// view.
//
// When its native window has been created it starts the engine and the view
// at the size of the client area, registers every plugin, makes the view its
// content and shows itself only once the engine has presented a frame. The
// engine sees every message of the window first; a change of the installed
// fonts makes the engine reload them. Destroying the native window releases
// the view controller (view, engine, registrars and plugin objects).
//
// Threads: the platform thread only (the thread running the message loop),
// which must be the thread that made the object: the operations of the base
// class and of the view controller check it.

#ifndef RUNNER_FLUTTER_WINDOW_H_
#define RUNNER_FLUTTER_WINDOW_H_

#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"

#include <memory>

#include "runner/win32_window.h"

class FlutterWindow : public Win32Window {
 public:
  // Keeps a copy of `project`; no view controller until the window is opened.
  explicit FlutterWindow(const flutter::DartProject& project);
  ~FlutterWindow() override;

 protected:
  // Creates the view controller; false when it has no engine or no view (the
  // window is then never shown, and no plugin is registered).
  bool OnWindowCreated() override;
  // Releases the view controller if there is one.
  void OnWindowDestroyed() override;
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  flutter::DartProject project_;
  std::unique_ptr<flutter::FlutterViewController> flutter_controller_;
};

#endif  // RUNNER_FLUTTER_WINDOW_H_
