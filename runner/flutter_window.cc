#include "runner/flutter_window.h"

#include <optional>

#include "runner/plugin_registrant.h"

FlutterWindow::FlutterWindow(const flutter::DartProject& project) : project_(project) {}

FlutterWindow::~FlutterWindow() {
  // Released before the project copy and the base part go.
  flutter_controller_.reset();
}

bool FlutterWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;

  const RECT frame = ClientArea();
  // The view is created at exactly the size of the client area.
  flutter_controller_ = std::make_unique<flutter::FlutterViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project_);
  if (!flutter_controller_->engine() || !flutter_controller_->view()) return false;

  RegisterAllPlugins(flutter_controller_->engine());
  AttachContent(flutter_controller_->view()->GetNativeWindow());

  // Shown once a frame has been presented, so the user never sees an undrawn
  // client area. The forced redraw makes sure such a frame follows even when
  // the engine presented its first frame before the callback was set.
  flutter_controller_->engine()->SetNextFrameCallback([this]() { MakeVisible(); });
  flutter_controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnWindowDestroyed() {
  flutter_controller_.reset();
  Win32Window::OnWindowDestroyed();
}

LRESULT FlutterWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  // The engine and its plugins get the first chance at every message.
  if (flutter_controller_) {
    std::optional<LRESULT> result =
        flutter_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
    if (result) return *result;
  }

  if (message == WM_FONTCHANGE && flutter_controller_) {
    flutter_controller_->engine()->ReloadSystemFonts();
  }

  return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}
