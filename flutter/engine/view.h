// The view (FlutterDesktopView): a child window that the engine draws frames
// into.
//
// A frame is drawn on the platform thread when one is scheduled (at creation,
// on a resize, on ForceRedraw and whenever the shown text changes): the engine
// renders the whole picture into the view's surface (a bitmap) and presents it,
// copying it to the screen if the window is visible. Presenting does not need
// a visible window, so a host can keep its window hidden until the first frame
// is there. WM_PAINT only copies the last presented frame again.
//
// Until the host makes it a child of its own window, the view's window lives in
// a hidden parent window that the view owns.
//
// Threads: the platform thread, the thread that made the view (checked, see
// base/thread_checker.h).

#ifndef FLUTTER_ENGINE_VIEW_H_
#define FLUTTER_ENGINE_VIEW_H_

#include <windows.h>

#include <memory>
#include <string>

#include "base/thread_checker.h"
#include "flutter/engine/win32_util.h"

struct FlutterDesktopEngine;

struct FlutterDesktopView {
 public:
  // Creates the window with `width` x `height` physical pixels and schedules
  // the first frame. Null when the window cannot be created. `engine` is
  // borrowed and must outlive the view.
  static std::unique_ptr<FlutterDesktopView> Create(int width, int height,
                                                    FlutterDesktopEngine* engine);
  ~FlutterDesktopView();

  FlutterDesktopView(const FlutterDesktopView&) = delete;
  FlutterDesktopView& operator=(const FlutterDesktopView&) = delete;

  // The view's window; null once the system has destroyed it.
  HWND window() const { return window_.get(); }

  // The top-level window the view is in, or null while it is not in a host
  // window.
  HWND TopLevelWindow() const;

  // Asks for a frame; several requests before it is drawn give one frame.
  void ScheduleFrame();

  // The text line telling what the Dart side did last; schedules a frame.
  void SetStatus(const std::string& status);

  int frames_presented() const { return frames_presented_; }

 private:
  explicit FlutterDesktopView(FlutterDesktopEngine* engine) : engine_(engine) {}

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void DrawFrame();
  void RenderSurface(HDC target_dc, int width, int height);
  void Paint();

  FlutterDesktopEngine* engine_;
  flutter_standin::ScopedWindow parking_window_;
  flutter_standin::ScopedWindow window_;
  flutter_standin::ScopedBitmap surface_;
  int surface_width_ = 0;
  int surface_height_ = 0;
  bool frame_scheduled_ = false;
  int frames_presented_ = 0;
  std::wstring status_ = L"waiting for the first frame";
  kinly::ThreadChecker thread_checker_;
};

#endif  // FLUTTER_ENGINE_VIEW_H_
