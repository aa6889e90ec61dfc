/*
 * Hosts one native window per object and routes its messages to that object. `Open` passes `this`
 * as the creation parameter, `WndProc` stores it in the window's user data on WM_NCCREATE, and
 * later messages reach `HandleWindowMessage` through it. Destruction can start in `Teardown` or
 * with a DestroyWindow from elsewhere; both meet in WM_DESTROY, which clears the handle before it
 * calls `Teardown` again, so the recursion ends there. The live-object count and the registrar's
 * flag are shared by the process and decide when the window class comes and goes.
 */
#include "runner/win32_window.h"

#include <dwmapi.h>

#include "flutter/flutter_windows.h"

namespace {

// Not in every SDK's headers; the attribute number is fixed by the system.
constexpr DWORD kDwmwaUseImmersiveDarkMode = 20;

constexpr const wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr int kAppIconResourceId = 101;

constexpr const wchar_t kThemeKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kThemeValueName[] = L"AppsUseLightTheme";

// Live Win32Window objects in the process; the window class is unregistered when
// a teardown finds none left.
int g_active_window_count = 0;

// Scales a logical coordinate by `scale`, truncating toward zero.
int Scale(int source, double scale) { return static_cast<int>(source * scale); }

// Lets the non-client area (title bar, frame) follow the monitor's DPI on
// systems that have the call (Windows 10 1607 with per-monitor v1 awareness);
// newer systems do this on their own and older ones lack the function.
void EnableFullDpiSupportIfAvailable(HWND window) {
  // LoadLibraryA adds a reference to the module, which FreeLibrary gives back below. Looking the
  // function up by name at run time, instead of linking to it, lets the program start on systems
  // whose User32 lacks it.
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  FreeLibrary(user32);
}

// Owns the registration of the window class for the whole process.
class WindowClassRegistrar {
 public:
  static WindowClassRegistrar& Get() {
    static WindowClassRegistrar instance;
    return instance;
  }

  // Registers the class unless the flag says it is registered; the result of
  // the registration is not examined.
  const wchar_t* GetWindowClass(WNDPROC procedure) {
    // `procedure` matters only to the call that registers; while the flag is set, a different
    // procedure would be ignored.
    if (!class_registered_) {
      WNDCLASSW window_class{};
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      window_class.lpfnWndProc = procedure;
      window_class.cbClsExtra = 0;
      window_class.cbWndExtra = 0;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kAppIconResourceId));
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      // Without a brush the system does not erase the client area before painting; attached
      // content is kept as large as that area.
      window_class.hbrBackground = nullptr;
      window_class.lpszMenuName = nullptr;
      window_class.lpszClassName = kWindowClassName;
      RegisterClassW(&window_class);
      class_registered_ = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    UnregisterClassW(kWindowClassName, nullptr);
    // Makes the next `GetWindowClass` register again, so an `Open` can follow the death of the
    // last earlier object.
    class_registered_ = false;
  }

 private:
  bool class_registered_ = false;
};

}  // namespace

Win32Window::Win32Window() { ++g_active_window_count; }

Win32Window::~Win32Window() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Decremented before `Teardown`, whose check for zero must no longer count this object. For the
  // last object the count goes from 1 to 0 and the class is unregistered; with two alive it goes
  // from 2 to 1 and the class stays.
  --g_active_window_count;
  Teardown();
}

bool Win32Window::Open(const std::wstring& title, const Point& origin, const Size& size) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // This object is itself counted, so replacing a window never brings the count to zero and the
  // class stays registered.
  Teardown();

  const wchar_t* window_class = WindowClassRegistrar::Get().GetWindowClass(Win32Window::WndProc);

  const POINT target_point = {static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const UINT dpi = FlutterDesktopGetDpiForMonitor(monitor);
  // 96 DPI is scale 1.0. At 120 DPI the factor is 1.25: an origin of 10 becomes 12.5 and is
  // truncated to 12, a width of 1280 becomes 1600.
  const double scale_factor = dpi / 96.0;

  HWND window = CreateWindowExW(0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW,
                                Scale(origin.x, scale_factor), Scale(origin.y, scale_factor),
                                Scale(size.width, scale_factor), Scale(size.height, scale_factor),
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;

  ApplySystemTheme(window);
  // `window_handle_` was set by WM_NCCREATE inside CreateWindowExW, so the hook can already use
  // `GetHandle` and `AttachContent`.
  return OnWindowCreated();
}

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create_struct = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // Another module may create a window of this class without an object of
    // ours behind it: such a window gets the default behaviour only.
    if (create_struct == nullptr || create_struct->lpCreateParams == nullptr) {
      return DefWindowProcW(window, message, wparam, lparam);
    }
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create_struct->lpCreateParams));
    // EnableNonClientDpiScaling has to be called while WM_NCCREATE is being handled.
    EnableFullDpiSupportIfAvailable(window);
    static_cast<Win32Window*>(create_struct->lpCreateParams)->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Null for messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, and for windows
  // created without an object.
  auto* that = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (that != nullptr) return that->HandleWindowMessage(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared first so that the nested `Teardown` does not call DestroyWindow on a window
      // already being destroyed.
      window_handle_ = nullptr;
      Teardown();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      if (suggested == nullptr) return 0;
      // The new size in turn produces WM_SIZE, which fits the content to the changed client area.
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      RECT rect = ClientArea();
      if (child_content_ != nullptr) {
        MoveWindow(child_content_, rect.left, rect.top, rect.right - rect.left,
                   rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      // The activation state in `wparam` is not consulted: the content gets the focus on
      // deactivation messages too.
      if (child_content_ != nullptr) SetFocus(child_content_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Win32Window::Teardown() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  OnWindowDestroyed();
  if (window_handle_ != nullptr) {
    // Delivers WM_DESTROY now, which clears the handle and tears down again.
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  // A window destroyed above is gone by now, which matters because UnregisterClassW fails while a
  // window of the class exists.
  if (g_active_window_count == 0) WindowClassRegistrar::Get().UnregisterWindowClass();
}

void Win32Window::AttachContent(HWND content) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  child_content_ = content;
  // The parent is set before the move because MoveWindow places a child in its parent's client
  // coordinates.
  SetParent(content, window_handle_);
  RECT frame = ClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(child_content_);
}

void Win32Window::SetQuitWhenClosed(bool quit_when_closed) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  quit_on_close_ = quit_when_closed;
}

RECT Win32Window::ClientArea() const {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  RECT frame{};
  if (window_handle_ != nullptr) GetClientRect(window_handle_, &frame);
  return frame;
}

bool Win32Window::MakeVisible() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  return ShowWindow(window_handle_, SW_SHOWNORMAL) != FALSE;
}

bool Win32Window::OnWindowCreated() { return true; }

void Win32Window::OnWindowDestroyed() {}

void Win32Window::ApplySystemTheme(HWND window) {
  DWORD light_mode = 0;
  DWORD light_mode_size = sizeof(light_mode);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kThemeKeyPath, kThemeValueName,
                                      RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);
  // RRF_RT_REG_DWORD makes a value of another type fail as well, so the frame keeps its look in
  // that case too.
  if (status != ERROR_SUCCESS) return;
  const BOOL enable_dark_mode = light_mode == 0 ? TRUE : FALSE;
  SetWindowAttribute(window, kDwmwaUseImmersiveDarkMode, &enable_dark_mode,
                     sizeof(enable_dark_mode));
}

HRESULT Win32Window::SetWindowAttribute(HWND window, DWORD attribute, const void* data,
                                        DWORD size) {
  return DwmSetWindowAttribute(window, attribute, data, size);
}
