#include "runner/flutter_window.h"

#include <gtest/gtest.h>

#include "flutter/dart_project.h"

#include <functional>
#include <string>
#include <vector>

#include "flutter/engine/standin_messages.h"
#include "runner/registration_record_test_util.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using kinly::testing::ExecutableDirectory;
using kinly::testing::ReadFileBytes;
using kinly::testing::WriteFileBytes;

// Processes this thread's messages until `done` holds. The limit only keeps a
// broken build from hanging the run; no result depends on it.
bool PumpUntil(const std::function<bool()>& done) {
  const ULONGLONG limit = GetTickCount64() + 60000;
  while (!done()) {
    if (GetTickCount64() > limit) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

HWND ContentOf(HWND window) { return GetWindow(window, GW_CHILD); }

// Drives the engine's scripted Dart side through a script and a log file in a
// fresh temporary folder.
class FlutterWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kinly::testing::MakeTemporaryDirectory();
    script_ = folder_ + L"\\script.txt";
    log_ = folder_ + L"\\log.txt";
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", log_.c_str());
    runner_test::ClearRegistrationRecord();
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", nullptr);
    kinly::testing::RemoveDirectoryTree(folder_);
  }

  void UseScript(const std::string& text) {
    ASSERT_TRUE(WriteFileBytes(script_, text));
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", script_.c_str());
  }

  std::string Log() const { return ReadFileBytes(log_); }

  std::wstring folder_;
  std::wstring script_;
  std::wstring log_;
};

TEST_F(FlutterWindowTest, ShowsViewOnlyAfterFirstFrame) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {800, 600}));
  HWND handle = window.GetHandle();
  EXPECT_FALSE(IsWindowVisible(handle)) << "shown before a frame was presented";

  // The view is the content and fills the client area.
  HWND view = ContentOf(handle);
  ASSERT_NE(view, nullptr);
  const RECT client = window.ClientArea();
  RECT view_rect{};
  GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, client.right - client.left);
  EXPECT_EQ(view_rect.bottom, client.bottom - client.top);

  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(handle) != FALSE; }));
  EXPECT_FALSE(IsIconic(handle));
  EXPECT_FALSE(IsZoomed(handle));

  // The view follows the window's size.
  SetWindowPos(handle, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  const RECT resized = window.ClientArea();
  GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, resized.right - resized.left);
  EXPECT_EQ(view_rect.bottom, resized.bottom - resized.top);
}

TEST_F(FlutterWindowTest, RegistersAllPluginsWhenCreated) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {800, 600}));
  std::vector<std::string> registered;
  for (const auto& registration : runner_test::RegistrationRecord()) {
    registered.push_back(registration.name);
    EXPECT_NE(registration.registrar, 0u) << registration.name;
  }
  std::vector<std::string> expected;
  for (const char* name : runner_test::kRegistrarNames) {
    if (std::string(name) != "SentryFlutterPlugin") expected.push_back(name);
  }
  EXPECT_EQ(registered, expected);
}

TEST_F(FlutterWindowTest, FontChangeReloadsEngineFonts) {
  for (int changes : {0, 1, 3}) {
    SCOPED_TRACE(changes);
    // The script runs after the first frame, after the changes below.
    UseScript("fonts\n");
    DeleteFileW(log_.c_str());
    FlutterWindow window(flutter::DartProject(L"data"));
    ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
    for (int i = 0; i < changes; ++i) SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return Log().find('\n') != std::string::npos; })) << Log();
    EXPECT_EQ(Log(), "fonts " + std::to_string(changes) + "\n");
  }
}

TEST_F(FlutterWindowTest, EngineAnswersFirst) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
  // The stand-in engine consumes exactly this message; its answer is what the
  // window procedure returns (the default handling would return 0).
  const UINT consumed = RegisterWindowMessageW(flutter_standin::kConsumedMessageName);
  ASSERT_NE(consumed, 0u);
  EXPECT_EQ(SendMessageW(window.GetHandle(), consumed, 0, 0),
            static_cast<LRESULT>(flutter_standin::kConsumedMessageResult));
  // Messages the engine leaves alone get the window's own handling.
  RECT suggested = {20, 30, 20 + 700, 30 + 500};
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(96, 96),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  RECT frame{};
  GetWindowRect(window.GetHandle(), &frame);
  EXPECT_EQ(frame.left, 20);
  EXPECT_EQ(frame.right, 720);
}

TEST_F(FlutterWindowTest, DestroyingNativeWindowReleasesView) {
  FlutterWindow window(flutter::DartProject(L"data"));
  window.SetQuitWhenClosed(true);
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
  HWND handle = window.GetHandle();
  HWND view = ContentOf(handle);
  ASSERT_NE(view, nullptr);

  SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(window.GetHandle(), nullptr);
  bool quit = false;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) quit = true;
  }
  EXPECT_TRUE(quit);
}

TEST_F(FlutterWindowTest, MissingAotLibraryFailsWithoutShowingOrRegistering) {
  const std::wstring data = folder_ + L"\\data";
  ASSERT_TRUE(kinly::testing::CopyTree(ExecutableDirectory() + L"\\data", data));
  ASSERT_TRUE(DeleteFileW((data + L"\\app.so").c_str()));

  FlutterWindow window{flutter::DartProject(data)};
  EXPECT_FALSE(window.Open(L"kinly", {10, 10}, {640, 480}));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr) << "the native window stays, hidden";
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(ContentOf(handle), nullptr);
  EXPECT_TRUE(runner_test::RegistrationRecord().empty());
}

}  // namespace
