/*
 * Hosts a Flutter view in a plain top-level window and ties the engine's life to that window. Open
 * creates the window, whose procedure stores the handle in the object, and then the controller;
 * RunUntilClosed attaches the view and pumps messages. Each message goes through WindowProc to
 * HandleMessage, which offers it to the controller before handling it here. Closing the window
 * releases the controller, posts the quit message that ends the loop, and finally clears the
 * handle.
 */
#include "testing/view_host.h"

#include <optional>
#include <utility>

namespace kinly {
namespace test_support {

ViewHost::~ViewHost() {
  // Released first, so the messages that DestroyWindow sends no longer reach the controller; the
  // reset in WM_DESTROY then does nothing.
  controller_.reset();
  if (window_) DestroyWindow(window_);
}

bool ViewHost::Open(const ViewHostWindow& window, const flutter::DartProject& project) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &ViewHost::WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = window.class_name;
  RegisterClassExW(&window_class);
  // The window procedure binds the window to this object on WM_NCCREATE.
  CreateWindowExW(0, window.class_name, window.title, WS_OVERLAPPEDWINDOW, 10, 10, window.width,
                  window.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // WindowProc has set this during CreateWindowExW, which is why that call's result is not used.
  if (!window_) return false;

  RECT client;
  GetClientRect(window_, &client);
  controller_ = std::make_unique<flutter::FlutterViewController>(
      client.right - client.left, client.bottom - client.top, project);
  if (!controller_->view()) {
    controller_.reset();
    // Sends WM_NCDESTROY before it returns, and that clears window_.
    DestroyWindow(window_);
    return false;
  }
  return true;
}

void ViewHost::RunUntilClosed(std::function<void()> on_next_frame) {
  if (!controller_ || !controller_->view()) return;
  HWND view = controller_->view()->GetNativeWindow();
  RECT client;
  GetClientRect(window_, &client);
  SetParent(view, window_);
  MoveWindow(view, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  if (!on_next_frame) on_next_frame = [this] { Show(); };
  // Registered before the redraw is requested, so the frame it produces finds the callback in
  // place.
  controller_->engine()->SetNextFrameCallback(std::move(on_next_frame));
  controller_->ForceRedraw();

  MSG message;
  // GetMessageW returns zero for WM_QUIT, which WM_DESTROY posts.
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void ViewHost::Show() {
  if (window_) ShowWindow(window_, SW_SHOWNORMAL);
}

LRESULT CALLBACK ViewHost::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* host = static_cast<ViewHost*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    host->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  }
  auto* host = reinterpret_cast<ViewHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
  // bound yet.
  if (!host) return DefWindowProcW(window, message, wparam, lparam);
  return host->HandleMessage(message, wparam, lparam);
}

LRESULT ViewHost::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // A local copy, since WM_NCDESTROY clears window_ before the default procedure at the end still
  // needs the handle.
  HWND window = window_;
  if (controller_) {
    if (const std::optional<LRESULT> result =
            controller_->HandleTopLevelWindowProc(window, message, wparam, lparam)) {
      return *result;
    }
  }
  switch (message) {
    case WM_SIZE:
      if (controller_ && controller_->view()) {
        RECT client;
        GetClientRect(window, &client);
        // A client rectangle starts at (0, 0), so right and bottom are its width and height.
        MoveWindow(controller_->view()->GetNativeWindow(), 0, 0, client.right, client.bottom,
                   TRUE);
      }
      return 0;
    case WM_FONTCHANGE:
      if (controller_) controller_->engine()->ReloadSystemFonts();
      break;
    case WM_DESTROY:
      // The engine goes with its window, before the message loop ends.
      controller_.reset();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // Unbinds the object, so a later message to this handle goes to the default procedure.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace test_support
}  // namespace kinly
