// A child program for the host shell's tests, for what must be observed in a
// fresh process:
//   runner_test_probe args [ARGS...]
//     prints each element of CommandLineArgumentsUtf8 on its own line as
//     "arg <hex of the UTF-8 bytes>" ("arg -" for an empty one), after a line
//     "count <n>";
//   runner_test_probe geometry
//     opens a Win32Window at (10, 10) with 1280 x 720 logical units (the DPI of
//     the process is read at start-up) and prints
//     "dpi <dpi>", "requested <x> <y> <width> <height>" (the arguments the
//     window was created with), "window <left> <top> <width> <height>" and
//     "client <width> <height>".
// Exit code 0 on success, 2 on bad usage, 3 when the window was not created.

#include <windows.h>

#include <cstdio>
#include <string>

#include "flutter/flutter_windows.h"
#include "runner/utils.h"
#include "runner/win32_window.h"

namespace {

int PrintArguments() {
  const std::vector<std::string> arguments = CommandLineArgumentsUtf8();
  std::printf("count %zu\n", arguments.size());
  for (const std::string& argument : arguments) {
    std::printf("arg ");
    if (argument.empty()) std::printf("-");
    for (unsigned char c : argument) std::printf("%02x", c);
    std::printf("\n");
  }
  return 0;
}

// The system limits a new window to the size of the screen (through
// WM_GETMINMAXINFO, sent before the window's own procedure is bound), and the
// test display is smaller than the largest scaled sizes. A CBT hook sees the
// window at creation, records what was asked for, and puts a procedure in front
// of it that lifts the limit, so the real outer size can be measured.
CREATESTRUCTW g_requested{};
WNDPROC g_original_procedure = nullptr;

LRESULT CALLBACK UnlimitedProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETMINMAXINFO) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    info->ptMaxTrackSize = {10000, 10000};
    info->ptMaxSize = {10000, 10000};
    return 0;
  }
  return CallWindowProcW(g_original_procedure, window, message, wparam, lparam);
}

LRESULT CALLBACK CreationHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && g_original_procedure == nullptr) {
    HWND window = reinterpret_cast<HWND>(wparam);
    g_requested = *reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    g_original_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UnlimitedProcedure)));
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

int PrintGeometry() {
  HHOOK hook = SetWindowsHookExW(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId());
  Win32Window window;
  const bool opened = window.Open(L"probe", {10, 10}, {1280, 720});
  UnhookWindowsHookEx(hook);
  if (!opened) return 3;
  const POINT origin = {10, 10};
  const UINT dpi = FlutterDesktopGetDpiForMonitor(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST));
  RECT frame{};
  GetWindowRect(window.GetHandle(), &frame);
  const RECT client = window.ClientArea();
  std::printf("dpi %u\n", dpi);
  std::printf("requested %d %d %d %d\n", g_requested.x, g_requested.y, g_requested.cx,
              g_requested.cy);
  std::printf("window %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
              frame.bottom - frame.top);
  std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  int result = 2;
  if (mode == L"args") result = PrintArguments();
  if (mode == L"geometry") result = PrintGeometry();
  std::fflush(stdout);
  return result;
}
