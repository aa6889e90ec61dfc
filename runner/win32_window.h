// Win32Window: the base class of the host's top-level window.
//
// Owns the window class "FLUTTER_RUNNER_WIN32_WINDOW" (registered by the first
// `Open` of the process, unregistered once no Win32Window object lives) and one
// native window. It scales the requested origin and size by the DPI of the
// monitor the window opens on, keeps one child window (the content) filling its
// client area, follows DPI changes, gives the frame the light or dark look the
// user chose for applications, and can end the message loop when the native
// window is destroyed.
//
// Threads: every operation, and every message, runs on the thread that created
// the window object (the operations check it, see base/thread_checker.h). The
// process-wide live-window count and class-registered flag are not
// synchronised.

#ifndef RUNNER_WIN32_WINDOW_H_
#define RUNNER_WIN32_WINDOW_H_

#include <windows.h>

#include <string>

#include "base/thread_checker.h"

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  // Increments the process-wide live-window count. No native window yet.
  Win32Window();
  // Decrements the live-window count, then runs `Teardown`. The subclass part is
  // gone by then, so the base class's virtual operations are the ones reached.
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Replaces any previous native window with a new, hidden one titled `title`.
  // `origin` and `size` are logical units, scaled by the DPI of the monitor
  // nearest to `origin` (products truncated toward zero); `size` is the outer
  // size, frame included. Returns false when the window could not be created
  // or `OnWindowCreated` failed (the hidden window then stays until `Teardown`).
  bool Open(const std::wstring& title, const Point& origin, const Size& size);

  // Runs `OnWindowDestroyed`, destroys the native window if there is one, and
  // unregisters the window class when no Win32Window object lives.
  void Teardown();

  // Makes `content` a child of the native window filling its client area, and
  // gives it the keyboard focus. Requires a native window.
  void AttachContent(HWND content);

  // With `quit_when_closed`, destruction of the native window posts WM_QUIT
  // with exit code 0.
  void SetQuitWhenClosed(bool quit_when_closed);

  // The client rectangle of the native window (all zero without one).
  RECT ClientArea() const;

  // Shows the window in its normal state. Returns ShowWindow's result (whether
  // the window was visible before).
  bool MakeVisible();

  // The native window, or null before `Open` and after its destruction.
  HWND GetHandle() const { return window_handle_; }

 protected:
  // Handles a message of the native window; the base implements WM_DESTROY,
  // WM_DPICHANGED, WM_SIZE, WM_ACTIVATE and WM_DWMCOLORIZATIONCOLORCHANGED and
  // passes everything else to DefWindowProcW.
  virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Called at the end of `Open`; its result is `Open`'s. The base returns true.
  virtual bool OnWindowCreated();

  // Called by `Teardown` (and so on WM_DESTROY); may run more than once. The
  // base does nothing.
  virtual void OnWindowDestroyed();

  // Sets one attribute of the native window's frame; the base calls
  // DwmSetWindowAttribute. The theme rule sets the dark-mode attribute
  // through it, so a subclass (a test's) can see what was set where the
  // system cannot show it.
  virtual HRESULT SetWindowAttribute(HWND window, DWORD attribute, const void* data, DWORD size);

 private:
  // The window class's procedure: binds the object on WM_NCCREATE and forwards
  // every later message to it.
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Sets the dark-mode frame attribute from the user's "AppsUseLightTheme"
  // value; leaves the window alone when the value cannot be read.
  void ApplySystemTheme(HWND window);

  bool quit_on_close_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
  kinly::ThreadChecker thread_checker_;
};

#endif  // RUNNER_WIN32_WINDOW_H_
