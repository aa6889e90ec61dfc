// A small host for testing the engine before the real host shell exists.
//
// Opens a hidden top-level window, creates a flutter::FlutterViewController
// for the data/ folder beside the executable (the command-line arguments go to
// the Dart entry point), registers a test plugin, shows the window when the
// next frame has been presented, and runs the message loop until the window is
// closed. Exit code 0 after a normal close, 1 when the window or the view
// cannot be created (the client wrapper then writes "Failed to create view
// controller." on standard error).
//
// Test plugin channels (messages from the Dart side):
//   kinly/echo           replies with the message bytes (client wrapper messenger)
//   kinly/echo_method    method channel of the client wrapper: "fail" answers an
//                        error ["echo_failed", "asked to fail", arguments],
//                        "missing" answers not-implemented, any other method
//                        succeeds with its arguments
// and, straight on the engine's C messenger:
//   kinly/echo_twice     replies with the bytes, then tries a second reply (dropped)
//   kinly/close_pending  keeps the message unanswered and closes the window; the
//                        host answers it after the engine has shut down
//
// With ENGINE_TEST_HOST_LOG set, the host writes its own observations there:
//   visible-before-callback <0|1>   window visibility when the next-frame callback runs
//   visible-after-callback <0|1>    ... after the callback has shown it
//   plugin-destroyed                the test plugin went with its registrar
//   late-reply available=<0|1>      messenger state when answering after shutdown

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "flutter/dart_project.h"
#include "flutter/engine/script_codec.h"
#include "flutter/flutter_engine.h"
#include "flutter/flutter_windows.h"
#include "flutter/method_channel.h"
#include "flutter/plugin.h"
#include "flutter/plugin_registrar_windows.h"
#include "flutter/standard_method_codec.h"
#include "testing/view_host.h"

namespace {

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
  kinly::test_support::ViewHost view_host;
  FlutterDesktopMessengerRef messenger = nullptr;  // one reference held
  const FlutterDesktopMessageResponseHandle* pending_response = nullptr;
};

Host* g_host = nullptr;  // the one host of this process, for the C callbacks

const flutter::StandardMethodCodec& MethodCodec() {
  return flutter::StandardMethodCodec::GetInstance(
      &flutter_standin::ScriptCodecSerializer::Instance());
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

void OnClosePending(FlutterDesktopMessengerRef, const FlutterDesktopMessage* message, void*) {
  g_host->pending_response = message->response_handle;
  PostMessageW(g_host->view_host.window(), WM_CLOSE, 0, 0);
}

// The test plugin's wrapper-side channels; destroyed with its registrar.
class TestPlugin : public flutter::Plugin {
 public:
  explicit TestPlugin(flutter::PluginRegistrarWindows* registrar)
      : method_channel_(registrar->messenger(), "kinly/echo_method", &MethodCodec()) {
    registrar->messenger()->SetMessageHandler(
        "kinly/echo", [](const uint8_t* message, size_t size, const flutter::BinaryReply& reply) {
          reply(message, size);
        });
    method_channel_.SetMethodCallHandler(
        [](const flutter::MethodCall<flutter::EncodableValue>& call,
           std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
          const flutter::EncodableValue arguments =
              call.arguments() ? *call.arguments() : flutter::EncodableValue();
          if (call.method_name() == "missing") {
            result->NotImplemented();
          } else if (call.method_name() == "fail") {
            result->Error("echo_failed", "asked to fail", arguments);
          } else {
            result->Success(arguments);
          }
        });
  }
  ~TestPlugin() override { g_host->log.Write("plugin-destroyed"); }

 private:
  flutter::MethodChannel<flutter::EncodableValue> method_channel_;
};

void RegisterTestPlugin(flutter::FlutterEngine* engine) {
  FlutterDesktopPluginRegistrarRef handle = engine->GetRegistrarForPlugin(kPluginName);
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
          handle);
  if (!registrar) return;
  registrar->AddPlugin(std::make_unique<TestPlugin>(registrar));
  FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(handle);
  g_host->messenger = FlutterDesktopMessengerAddRef(messenger);
  FlutterDesktopMessengerSetCallback(messenger, "kinly/echo_twice", &OnEchoTwice, nullptr);
  FlutterDesktopMessengerSetCallback(messenger, "kinly/close_pending", &OnClosePending, nullptr);
}

void OnNextFrame() {
  HWND window = g_host->view_host.window();
  g_host->log.Write("visible-before-callback " + std::to_string(IsWindowVisible(window) ? 1 : 0));
  g_host->view_host.Show();
  g_host->log.Write("visible-after-callback " + std::to_string(IsWindowVisible(window) ? 1 : 0));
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
  flutter::DartProject project(L"data");
  project.set_dart_entrypoint_arguments(kinly::CommandLineArgumentsUtf8());
  if (!host->view_host.Open({L"KinlyEngineTestHost", L"kinly engine test host", 800, 500},
                            project)) {
    return 1;
  }
  RegisterTestPlugin(host->view_host.engine());
  host->view_host.RunUntilClosed(&OnNextFrame);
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
