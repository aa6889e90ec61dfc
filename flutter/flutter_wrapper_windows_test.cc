// The Windows wrapper against the stand-in engine: view controller, engine,
// registrars with their plugins, and channels driven by the engine's scripted
// Dart side.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flutter/basic_message_channel.h"
#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "flutter/flutter_view_controller.h"
#include "flutter/method_channel.h"
#include "flutter/plugin_registrar_windows.h"
#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"
#include "testing/message_pump.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace flutter {
namespace {

using kinly::test_support::PumpMessagesUntil;
using kinly::test_support::ScriptedDartSide;
using kinly::test_support::WriteFileBytes;

// A temporary Dart project folder (the stand-in engine checks only that its
// three parts exist) beside the scripted Dart side's script and log, removed
// afterwards.
class ProjectFolder {
 public:
  ProjectFolder() {
    CreateDirectoryW(data().c_str(), nullptr);
    CreateDirectoryW((data() + L"\\flutter_assets").c_str(), nullptr);
    EXPECT_TRUE(WriteFileBytes(data() + L"\\icudtl.dat", "icu\n"));
    EXPECT_TRUE(WriteFileBytes(data() + L"\\app.so", "aot\n"));
  }

  std::wstring data() const { return dart_.File(L"data"); }
  std::string Log() const { return dart_.Log(); }

  // The engine runs `text` after its first frame and logs to Log().
  void UseScript(const std::string& text) { EXPECT_TRUE(dart_.UseScript(text)); }

 private:
  ScriptedDartSide dart_;
};

// A plugin with one channel per behaviour under test.
class WrapperTestPlugin : public Plugin {
 public:
  WrapperTestPlugin(BinaryMessenger* messenger, bool* destroyed, bool* done,
                    MessageReply<>* kept_reply)
      : destroyed_(destroyed),
        echo_(messenger, "wrapper/echo", &StandardMessageCodec::GetInstance()),
        twice_(messenger, "wrapper/twice", &StandardMessageCodec::GetInstance()),
        throws_(messenger, "wrapper/throw", &StandardMessageCodec::GetInstance()),
        done_(messenger, "wrapper/done", &StandardMessageCodec::GetInstance()),
        removed_(messenger, "wrapper/removed", &StandardMessageCodec::GetInstance()),
        method_(messenger, "wrapper/method", &StandardMethodCodec::GetInstance()) {
    echo_.SetMessageHandler([](const EncodableValue& message, const MessageReply<>& reply) {
      reply(EncodableValue(EncodableList{message, EncodableValue("back")}));
    });
    twice_.SetMessageHandler([](const EncodableValue&, const MessageReply<>& reply) {
      reply(EncodableValue(true));
      reply(EncodableValue(false));
    });
    throws_.SetMessageHandler([](const EncodableValue&, const MessageReply<>&) {
      throw std::runtime_error("boom");
    });
    // The last message of a script: left unanswered until after shutdown.
    done_.SetMessageHandler([done, kept_reply](const EncodableValue&, const MessageReply<>& reply) {
      *done = true;
      *kept_reply = reply;
    });
    removed_.SetMessageHandler(
        [](const EncodableValue&, const MessageReply<>& reply) { reply(EncodableValue()); });
    removed_.SetMessageHandler(nullptr);
    method_.SetMethodCallHandler(
        [](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
          if (call.method_name() == "greet") {
            result->Success(*call.arguments());
          } else if (call.method_name() == "fail") {
            result->Error("E", "failed", *call.arguments());
          } else {
            result->NotImplemented();
          }
        });
  }
  ~WrapperTestPlugin() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
  BasicMessageChannel<> echo_;
  BasicMessageChannel<> twice_;
  BasicMessageChannel<> throws_;
  BasicMessageChannel<> done_;
  BasicMessageChannel<> removed_;
  MethodChannel<> method_;
};

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND CreateTopLevelWindow() {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &PlainWindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KinlyWrapperTestWindow";
  RegisterClassExW(&window_class);
  return CreateWindowExW(0, L"KinlyWrapperTestWindow", L"wrapper test", WS_OVERLAPPEDWINDOW, 10,
                         10, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A Dart project folder and, for tests that start one, an engine with its
// view running the scripted Dart side in a top-level window, and the
// registrar object of one plugin. The window goes when the test ends, the
// engine with StopEngine() or then.
class FlutterWrapperWindowsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    controller_.reset();
    if (window_) DestroyWindow(window_);
  }

  // Starts an engine that runs `script` after its first frame and gets the
  // registrar object of `plugin_name`. Use under ASSERT_NO_FATAL_FAILURE.
  void StartEngine(const std::string& script, const char* plugin_name) {
    project_.UseScript(script);
    window_ = CreateTopLevelWindow();
    ASSERT_NE(window_, nullptr);
    controller_ = std::make_unique<FlutterViewController>(400, 300, DartProject(project_.data()));
    ASSERT_NE(controller_->view(), nullptr);
    ASSERT_NE(controller_->view()->GetNativeWindow(), nullptr);
    handle_ = engine()->GetRegistrarForPlugin(plugin_name);
    ASSERT_NE(handle_, nullptr);
    registrar_ =
        PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(handle_);
    ASSERT_NE(registrar_, nullptr);
  }

  // Shows the view (the engine then runs the script) and runs the message
  // loop until `finished()` holds. False when it never does.
  bool RunScriptUntil(const std::function<bool()>& finished) {
    HWND view = controller_->view()->GetNativeWindow();
    SetParent(view, window_);
    MoveWindow(view, 0, 0, 400, 300, TRUE);
    ShowWindow(window_, SW_SHOWNORMAL);
    controller_->ForceRedraw();
    return PumpMessagesUntil(finished);
  }

  // Runs the script until its message on `channel` arrives; the engine's own
  // messenger answers it empty.
  bool RunScriptUntilMessageOn(const std::string& channel) {
    bool reached = false;
    engine()->messenger()->SetMessageHandler(
        channel, [&reached](const uint8_t*, size_t, const BinaryReply& reply) {
          reached = true;
          reply(nullptr, 0);
        });
    return RunScriptUntil([&reached] { return reached; });
  }

  // Shuts the engine down; the registrar object goes with it.
  void StopEngine() {
    controller_.reset();
    registrar_ = nullptr;
  }

  FlutterViewController& controller() { return *controller_; }
  FlutterEngine* engine() { return controller_->engine(); }
  FlutterDesktopPluginRegistrarRef handle() const { return handle_; }
  PluginRegistrarWindows* registrar() { return registrar_; }
  std::wstring project_data() const { return project_.data(); }
  std::string Log() const { return project_.Log(); }

 private:
  ProjectFolder project_;
  HWND window_ = nullptr;
  std::unique_ptr<FlutterViewController> controller_;
  FlutterDesktopPluginRegistrarRef handle_ = nullptr;
  PluginRegistrarWindows* registrar_ = nullptr;  // owned by the manager
};

TEST_F(FlutterWrapperWindowsTest, ChannelsAnswerTheScriptedDartSide) {
  bool destroyed = false;
  bool done = false;
  MessageReply<> kept_reply;
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(StartEngine(
      "send wrapper/echo 07026869\n"
      "call wrapper/echo \"hi\"\n"
      "send wrapper/echo 07ff\n"
      "send wrapper/twice 00\n"
      "send wrapper/throw 00\n"
      "method wrapper/method greet {\"name\":\"kinly\"}\n"
      "method wrapper/method fail [1]\n"
      "method wrapper/method other null\n"
      "send wrapper/method 0302000000\n"
      "send wrapper/removed 00\n"
      "send wrapper/done 00\n",
      "WrapperTestPlugin"));
  EXPECT_EQ(engine()->GetRegistrarForPlugin("WrapperTestPlugin"), handle());
  EXPECT_EQ(PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(handle()),
            registrar());
  ASSERT_NE(registrar()->GetView(), nullptr);
  EXPECT_EQ(registrar()->GetView()->GetNativeWindow(), controller().view()->GetNativeWindow());
  registrar()->AddPlugin(std::make_unique<WrapperTestPlugin>(registrar()->messenger(), &destroyed,
                                                             &done, &kept_reply));

  ASSERT_TRUE(RunScriptUntil([&] { return done; })) << "the script did not reach wrapper/done";
  EXPECT_FALSE(destroyed);
  ASSERT_TRUE(static_cast<bool>(kept_reply));
  StopEngine();
  // The engine dropped the registrar: the plugin went with it.
  EXPECT_TRUE(destroyed);
  // A reply kept past shutdown is dropped without harm.
  kept_reply(EncodableValue("late"));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(Log(),
            "reply wrapper/echo 0c020702686907046261636b\n"
            "reply wrapper/echo [\"hi\",\"back\"]\n"
            "reply wrapper/echo -\n"
            "reply wrapper/twice 01\n"
            "reply wrapper/throw -\n"
            "result wrapper/method {\"success\":{\"name\":\"kinly\"}}\n"
            "result wrapper/method {\"error\":[\"E\",\"failed\",[1]]}\n"
            "result wrapper/method {\"notImplemented\":true}\n"
            "reply wrapper/method -\n"
            "reply wrapper/removed none\n");
  EXPECT_EQ(errors,
            "Unable to decode message on channel wrapper/echo\n"
            "Error: Response can be set only once. Ignoring duplicate response.\n"
            "Unhandled exception in message handler on channel wrapper/throw: boom\n"
            "Unable to construct method call from message on channel wrapper/method\n");
}

// Registrar objects destroyed while the engine runs take their handlers out
// of the engine: later messages on their channels find no handler.
TEST_F(FlutterWrapperWindowsTest, RegistrarDestroyedWhileTheEngineRunsLeavesNoHandlers) {
  ASSERT_NO_FATAL_FAILURE(StartEngine(
      "send wrapper/echo 07026869\n"
      "method wrapper/method greet null\n"
      "send reset/done 00\n",
      "WrapperTestPlugin"));
  bool destroyed = false;
  bool unused_done = false;
  MessageReply<> unused_reply;
  registrar()->AddPlugin(std::make_unique<WrapperTestPlugin>(registrar()->messenger(), &destroyed,
                                                             &unused_done, &unused_reply));
  PluginRegistrarManager::GetInstance()->Reset();
  EXPECT_TRUE(destroyed);

  ASSERT_TRUE(RunScriptUntilMessageOn("reset/done")) << "the script did not reach reset/done";
  StopEngine();
  // The first two lines were written before reset/done was sent (its own
  // reply line may follow).
  const std::string expected =
      "reply wrapper/echo none\n"
      "result wrapper/method none\n";
  EXPECT_EQ(Log().substr(0, expected.size()), expected);
}

// The engine keeps the handler set last on a channel. A registrar destroyed
// after another messenger object took over its channel leaves that newer
// handler in place; the one whose handler was replaced by a registrar's loses
// it with the registrar.
TEST_F(FlutterWrapperWindowsTest, RegistrarDestroyedKeepsHandlersSetLaterByOthers) {
  ASSERT_NO_FATAL_FAILURE(StartEngine(
      "send shared/kept 00\n"
      "send shared/lost 00\n"
      "send owners/done 00\n",
      "OwnersTestPlugin"));
  BinaryMessenger* engine_messenger = engine()->messenger();
  const auto answer = [](uint8_t byte) {
    return [byte](const uint8_t*, size_t, const BinaryReply& reply) { reply(&byte, 1); };
  };
  // shared/kept: the registrar first, then the engine's messenger.
  registrar()->messenger()->SetMessageHandler("shared/kept", answer(1));
  engine_messenger->SetMessageHandler("shared/kept", answer(2));
  // shared/lost: the engine's messenger first, then the registrar.
  engine_messenger->SetMessageHandler("shared/lost", answer(3));
  registrar()->messenger()->SetMessageHandler("shared/lost", answer(4));
  PluginRegistrarManager::GetInstance()->Reset();

  ASSERT_TRUE(RunScriptUntilMessageOn("owners/done")) << "the script did not reach owners/done";
  StopEngine();
  const std::string expected =
      "reply shared/kept 02\n"
      "reply shared/lost none\n";
  EXPECT_EQ(Log().substr(0, expected.size()), expected);
}

TEST_F(FlutterWrapperWindowsTest, MissingProjectGivesNoViewAndNoRegistrars) {
  ::testing::internal::CaptureStderr();
  FlutterViewController controller(100, 100, DartProject(L"no_such_project_folder"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to create view controller.\n");
  EXPECT_EQ(controller.view(), nullptr);
  ASSERT_NE(controller.engine(), nullptr);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(controller.engine()->GetRegistrarForPlugin("Any"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");

  // Sends answer empty at once; nothing reaches a dead engine.
  int replies = 0;
  const uint8_t message[] = {0};
  controller.engine()->messenger()->Send("x", message, sizeof(message),
                                         [&](const uint8_t* data, size_t size) {
                                           EXPECT_EQ(size, 0u);
                                           EXPECT_EQ(data, nullptr);
                                           ++replies;
                                         });
  EXPECT_EQ(replies, 1);
  EXPECT_FALSE(controller.HandleTopLevelWindowProc(nullptr, WM_NULL, 0, 0).has_value());
}

TEST_F(FlutterWrapperWindowsTest, HeadlessEngineOwnsRegistrarsUntilShutDown) {
  DartProject dart_project(project_data());
  dart_project.set_dart_entrypoint_arguments({"a", "b"});
  FlutterEngine engine(dart_project);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(engine.GetRegistrarForPlugin("Early"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");

  ASSERT_TRUE(engine.Run());
  FlutterDesktopPluginRegistrarRef handle = engine.GetRegistrarForPlugin("Headless");
  ASSERT_NE(handle, nullptr);
  auto* registrar =
      PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(handle);
  ASSERT_NE(registrar, nullptr);
  EXPECT_EQ(registrar->GetView(), nullptr);
  bool destroyed = false;
  bool unused_done = false;
  MessageReply<> unused_reply;
  registrar->AddPlugin(std::make_unique<WrapperTestPlugin>(registrar->messenger(), &destroyed,
                                                           &unused_done, &unused_reply));

  // The Dart side has no handlers: the reply is empty and arrives later.
  bool replied = false;
  const uint8_t message[] = {1};
  engine.messenger()->Send("dart/none", message, sizeof(message),
                           [&](const uint8_t* data, size_t size) {
                             EXPECT_EQ(size, 0u);
                             replied = true;
                           });
  ASSERT_TRUE(PumpMessagesUntil([&] { return replied; }));

  engine.ShutDown();
  EXPECT_TRUE(destroyed);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(engine.GetRegistrarForPlugin("Headless"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");
}

}  // namespace
}  // namespace flutter
