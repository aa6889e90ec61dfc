// A small Flutter host that registers brio_helper_plugin.dll the way a host's
// plugin registrant would: it links the DLL at load time and calls its export
// with the registrar the engine gives for the plugin's name.
//
// Built twice from this file: brio_test_host_manifest.exe carries a manifest
// that declares Windows 10 support, brio_test_host_bare.exe carries none, so
// the system reports a different version to each.
//
// The host opens a hidden top-level window, creates a view controller for the
// data/ folder beside the executable, registers the plugin, shows the window
// after the first frame (when the engine starts the script of
// FLUTTER_STANDIN_SCRIPT) and runs the message loop until the window closes.
// Exit code 0 after a normal close, 1 when the window or view is missing.
//
// Arguments (optional, for registration cases):
//   --register-twice   call the export a second time with the same registrar
//   --null-registrar   call the export with a null registrar instead

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>

#include "brio_helper/brio_helper_plugin_c_api.h"
#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"

namespace {

constexpr wchar_t kWindowClass[] = L"BrioHelperTestHost";
constexpr char kPluginName[] = "BrioHelperPlugin";

struct Host {
  HWND window = nullptr;
  std::unique_ptr<flutter::FlutterViewController> controller;
};

Host* g_host = nullptr;  // the one host of this process, for the window procedure

enum class Registration { kOnce, kTwice, kNullRegistrar };

Registration RegistrationFromCommandLine() {
  Registration registration = Registration::kOnce;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return registration;
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--register-twice") registration = Registration::kTwice;
    if (argument == L"--null-registrar") registration = Registration::kNullRegistrar;
  }
  LocalFree(argv);
  return registration;
}

void RegisterPlugin(flutter::FlutterEngine* engine, Registration registration) {
  if (registration == Registration::kNullRegistrar) {
    BrioHelperPluginCApiRegisterWithRegistrar(nullptr);
    return;
  }
  FlutterDesktopPluginRegistrarRef registrar = engine->GetRegistrarForPlugin(kPluginName);
  BrioHelperPluginCApiRegisterWithRegistrar(registrar);
  if (registration == Registration::kTwice) BrioHelperPluginCApiRegisterWithRegistrar(registrar);
}

void ShowOnFirstFrame() { ShowWindow(g_host->window, SW_SHOWNORMAL); }

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Host* host = g_host;
  if (host && host->controller) {
    if (const std::optional<LRESULT> result =
            host->controller->HandleTopLevelWindowProc(window, message, wparam, lparam)) {
      return *result;
    }
  }
  if (message == WM_DESTROY) {
    if (host) host->controller.reset();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int RunHost(Host* host) {
  const Registration registration = RegistrationFromCommandLine();
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  host->window = CreateWindowExW(0, kWindowClass, L"brio helper test host", WS_OVERLAPPEDWINDOW,
                                 10, 10, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
  if (!host->window) return 1;

  RECT client;
  GetClientRect(host->window, &client);
  host->controller = std::make_unique<flutter::FlutterViewController>(
      client.right - client.left, client.bottom - client.top, flutter::DartProject(L"data"));
  if (!host->controller->view()) {
    host->controller.reset();
    DestroyWindow(host->window);
    return 1;
  }
  flutter::FlutterEngine* engine = host->controller->engine();
  RegisterPlugin(engine, registration);

  HWND view = host->controller->view()->GetNativeWindow();
  SetParent(view, host->window);
  MoveWindow(view, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  engine->SetNextFrameCallback(&ShowOnFirstFrame);
  host->controller->ForceRedraw();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Host host;
  g_host = &host;
  const int exit_code = RunHost(&host);
  g_host = nullptr;
  return exit_code;
}
