// A small host for testing the engine before the real host shell exists.
//
// Opens a hidden top-level window, creates a view controller for the data/
// folder beside the executable (the command-line arguments go to the Dart
// entry point), registers a test plugin, shows the window when the next frame
// has been presented, and runs the message loop until the window is closed.
// Exit code 0 after a normal close, 1 when the view controller or the window
// cannot be created ("Failed to create view controller." on standard error).
//
// Test plugin channels (messages from the Dart side):
//   kinly/echo           replies with the message bytes
//   kinly/echo_twice     replies with the bytes, then tries a second reply (dropped)
//   kinly/echo_method    standard method codec: "fail" answers an error
//                        ["echo_failed", "asked to fail", arguments], "missing"
//                        answers not-implemented, any other method succeeds with
//                        its arguments
//   kinly/close_pending  keeps the message unanswered and closes the window; the
//                        host answers it after the engine has shut down
//
// With ENGINE_TEST_HOST_LOG set, the host writes its own observations there:
//   visible-before-callback <0|1>   window visibility when the next-frame callback runs
//   visible-after-callback <0|1>    ... after the callback has shown it
//   registrar-destroyed <name>      the registrar's destruction handler ran
//   late-reply available=<0|1>      messenger state when answering after shutdown

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flutter/engine/script_codec.h"
#include "flutter/flutter_windows.h"
#include "flutter/standard_method_codec.h"

namespace {

constexpr wchar_t kWindowClass[] = L"KinlyEngineTestHost";
constexpr char kPluginName[] = "EngineTestPlugin";

class HostLog {
 public:
  HostLog() {
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(L"ENGINE_TEST_HOST_LOG", path, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2) file_ = _wfopen(path, L"wb");
  }
  ~HostLog() {
    if (file_) std::fclose(file_);
  }
  void Write(const std::string& line) {
    if (!file_) return;
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

struct Host {
  HostLog log;
  HWND window = nullptr;
  FlutterDesktopViewControllerRef controller = nullptr;
  FlutterDesktopMessengerRef messenger = nullptr;  // one reference held
  const FlutterDesktopMessageResponseHandle* pending_response = nullptr;
};

Host* g_host = nullptr;  // the one host of this process, for the C callbacks

std::string ToUtf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string result(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

std::vector<std::string> ArgumentsUtf8() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(ToUtf8(argv[i]));
  LocalFree(argv);
  return arguments;
}

const flutter::StandardMethodCodec& MethodCodec() {
  return flutter::StandardMethodCodec::GetInstance(
      &flutter_standin::ScriptCodecSerializer::Instance());
}

void Respond(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
             const std::vector<uint8_t>& bytes) {
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                      bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

void OnEcho(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message, void*) {
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, message->message,
                                      message->message_size);
}

void OnEchoTwice(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message, void*) {
  OnEcho(messenger, message, nullptr);
  static const uint8_t kOther[] = {0xde, 0xad};
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, kOther, sizeof(kOther));
}

void OnEchoMethod(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                  void*) {
  const auto call = MethodCodec().DecodeMethodCall(message->message, message->message_size);
  std::unique_ptr<std::vector<uint8_t>> reply;
  if (!call || call->method_name() == "missing") {
    reply = std::make_unique<std::vector<uint8_t>>();
  } else if (call->method_name() == "fail") {
    reply = MethodCodec().EncodeErrorEnvelope("echo_failed", "asked to fail", call->arguments());
  } else {
    reply = MethodCodec().EncodeSuccessEnvelope(call->arguments());
  }
  Respond(messenger, message, reply ? *reply : std::vector<uint8_t>());
}

void OnClosePending(FlutterDesktopMessengerRef, const FlutterDesktopMessage* message, void*) {
  g_host->pending_response = message->response_handle;
  PostMessageW(g_host->window, WM_CLOSE, 0, 0);
}

void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef) {
  g_host->log.Write(std::string("registrar-destroyed ") + kPluginName);
}

void RegisterTestPlugin(FlutterDesktopEngineRef engine) {
  FlutterDesktopPluginRegistrarRef registrar =
      FlutterDesktopEngineGetPluginRegistrar(engine, kPluginName);
  if (!registrar) return;
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar, &OnRegistrarDestroyed);
  FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
  g_host->messenger = FlutterDesktopMessengerAddRef(messenger);
  FlutterDesktopMessengerSetCallback(messenger, "kinly/echo", &OnEcho, nullptr);
  FlutterDesktopMessengerSetCallback(messenger, "kinly/echo_twice", &OnEchoTwice, nullptr);
  FlutterDesktopMessengerSetCallback(messenger, "kinly/echo_method", &OnEchoMethod, nullptr);
  FlutterDesktopMessengerSetCallback(messenger, "kinly/close_pending", &OnClosePending, nullptr);
}

void OnNextFrame(void*) {
  g_host->log.Write("visible-before-callback " +
                    std::to_string(IsWindowVisible(g_host->window) ? 1 : 0));
  ShowWindow(g_host->window, SW_SHOWNORMAL);
  g_host->log.Write("visible-after-callback " +
                    std::to_string(IsWindowVisible(g_host->window) ? 1 : 0));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Host* host = g_host;
  if (host && host->controller) {
    LRESULT result = 0;
    if (FlutterDesktopViewControllerHandleTopLevelWindowProc(host->controller, window, message,
                                                             wparam, lparam, &result)) {
      return result;
    }
  }
  switch (message) {
    case WM_SIZE:
      if (host && host->controller) {
        RECT client;
        GetClientRect(window, &client);
        HWND view = FlutterDesktopViewGetHWND(
            FlutterDesktopViewControllerGetView(host->controller));
        MoveWindow(view, 0, 0, client.right, client.bottom, TRUE);
      }
      return 0;
    case WM_FONTCHANGE:
      if (host && host->controller) {
        FlutterDesktopEngineReloadSystemFonts(
            FlutterDesktopViewControllerGetEngine(host->controller));
      }
      break;
    case WM_DESTROY:
      if (host && host->controller) {
        FlutterDesktopViewControllerDestroy(host->controller);
        host->controller = nullptr;
      }
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Answers the message kept by kinly/close_pending now that the engine is gone:
// the messenger must report itself unavailable and drop the answer.
void AnswerLate(Host* host) {
  if (!host->messenger) return;
  FlutterDesktopMessengerLock(host->messenger);
  const bool available = FlutterDesktopMessengerIsAvailable(host->messenger);
  if (host->pending_response) {
    static const uint8_t kLate[] = {0x1a};
    FlutterDesktopMessengerSendResponse(host->messenger, host->pending_response, kLate,
                                        sizeof(kLate));
    host->log.Write("late-reply available=" + std::to_string(available ? 1 : 0));
  }
  FlutterDesktopMessengerUnlock(host->messenger);
  FlutterDesktopMessengerRelease(host->messenger);
  host->messenger = nullptr;
}

int RunHost(Host* host) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  host->window = CreateWindowExW(0, kWindowClass, L"kinly engine test host", WS_OVERLAPPEDWINDOW,
                                 10, 10, 800, 500, nullptr, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
  if (!host->window) return 1;

  const std::vector<std::string> arguments = ArgumentsUtf8();
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = L"data\\flutter_assets";
  properties.icu_data_path = L"data\\icudtl.dat";
  properties.aot_library_path = L"data\\app.so";
  properties.dart_entrypoint_argc = static_cast<int>(argv.size());
  properties.dart_entrypoint_argv = argv.empty() ? nullptr : argv.data();

  RECT client;
  GetClientRect(host->window, &client);
  host->controller = FlutterDesktopViewControllerCreate(
      client.right - client.left, client.bottom - client.top, FlutterDesktopEngineCreate(&properties));
  if (!host->controller) {
    std::fprintf(stderr, "Failed to create view controller.\n");
    std::fflush(stderr);
    DestroyWindow(host->window);
    return 1;
  }
  FlutterDesktopEngineRef engine = FlutterDesktopViewControllerGetEngine(host->controller);
  RegisterTestPlugin(engine);

  HWND view = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(host->controller));
  SetParent(view, host->window);
  MoveWindow(view, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  FlutterDesktopEngineSetNextFrameCallback(engine, &OnNextFrame, nullptr);
  FlutterDesktopViewControllerForceRedraw(host->controller);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  AnswerLate(host);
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
