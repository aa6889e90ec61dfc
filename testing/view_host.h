// Test helper (Windows only): the window set-up that every small test host
// shares. A hidden top-level window holds the view of a
// flutter::FlutterViewController; the window is shown when the engine has
// presented the next frame (which is when the stand-in engine starts the
// script of its scripted Dart side), and the message loop runs until the
// window is closed.
//
//   ViewHost host;
//   if (!host.Open({L"MyTestHost", L"my test host", 400, 300}, DartProject(L"data")))
//     return 1;
//   RegisterMyPlugins(host.engine());
//   host.RunUntilClosed();
//
// Thread safety: the thread that opens the window runs it and uses the object.

#ifndef TESTING_VIEW_HOST_H_
#define TESTING_VIEW_HOST_H_

#include <windows.h>

#include <functional>
#include <memory>

#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "flutter/flutter_view_controller.h"

namespace kinly {
namespace test_support {

// The top-level window of a ViewHost: its class name, title and outer size.
struct ViewHostWindow {
  const wchar_t* class_name;
  const wchar_t* title;
  int width;
  int height;
};

class ViewHost {
 public:
  ViewHost() = default;
  // Releases the view controller, then destroys the window if it is still open.
  ~ViewHost();

  ViewHost(const ViewHost&) = delete;
  ViewHost& operator=(const ViewHost&) = delete;

  // Creates the hidden window at (10, 10) and a view controller for `project`
  // with the window's client size. Returns false, with the window and the
  // controller gone again, when either the window or the view is missing (the
  // client wrapper has then written why on standard error). Call once.
  bool Open(const ViewHostWindow& window, const flutter::DartProject& project);

  // Puts the view into the window, arranges `on_next_frame` to run after the
  // next frame (by default it shows the window; a callback given here shows
  // it with Show() itself), asks for that frame, and runs the message loop
  // until the window is destroyed. The view controller, and with it the
  // engine, is released when the window is destroyed, before this returns.
  // Only after a successful Open().
  void RunUntilClosed(std::function<void()> on_next_frame = nullptr);

  // Shows the window.
  void Show();

  // The window; null before Open() and after it has been destroyed.
  HWND window() const { return window_; }
  // The running engine; null before Open() and after the window has closed.
  flutter::FlutterEngine* engine() { return controller_ ? controller_->engine() : nullptr; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  std::unique_ptr<flutter::FlutterViewController> controller_;
};

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_VIEW_HOST_H_
