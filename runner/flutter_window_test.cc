/*
 * Opens real native windows in the test process and checks their life with the engine, from the
 * first frame to destruction. Creating the window builds the view, registers the plugins and
 * leaves the window hidden, so tests that wait for it to appear, or for a line in the script's
 * log, pump messages first. Window messages go through SendMessageW, which returns only after the
 * window procedure has run, so their effects can be checked directly afterwards.
 */
#include "runner/flutter_window.h"

#include <gtest/gtest.h>

#include "flutter/dart_project.h"

#include <string>
#include <vector>

#include "flutter/engine/standin_messages.h"
#include "runner/registration_record_test_support.h"
#include "testing/child_process.h"
#include "testing/message_pump.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace {

using kinly::test_support::DrainMessagesFindingQuit;
using kinly::test_support::ExecutableDirectory;
using kinly::test_support::PumpMessagesUntil;
using kinly::test_support::ScriptedDartSide;

// Null when the window has no child, which the failed start below relies on.
HWND ContentOf(HWND window) { return GetWindow(window, GW_CHILD); }

// Drives the engine's scripted Dart side through a script and a log file in a
// fresh temporary folder.
class FlutterWindowTest : public testing::Test {
 protected:
  // Registrations left by an earlier test in the same process would upset the exact name
  // comparison and the check for an empty record.
  void SetUp() override { kinly::test_support::ClearRegistrationRecord(); }

  // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
  void UseScript(const std::string& text) { ASSERT_TRUE(dart_.UseScript(text)); }
  std::string Log() const { return dart_.Log(); }

  ScriptedDartSide dart_;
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
  // A client rectangle starts at 0,0, so right and bottom are the view's width and height.
  EXPECT_EQ(view_rect.right, client.right - client.left);
  EXPECT_EQ(view_rect.bottom, client.bottom - client.top);

  ASSERT_TRUE(PumpMessagesUntil([&] { return IsWindowVisible(handle) != FALSE; }));
  EXPECT_FALSE(IsIconic(handle));
  EXPECT_FALSE(IsZoomed(handle));

  // The view follows the window's size.
  SetWindowPos(handle, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  // 1000 x 700 is the outer size with the frame, so the view is compared with the client area read
  // anew.
  const RECT resized = window.ClientArea();
  GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, resized.right - resized.left);
  EXPECT_EQ(view_rect.bottom, resized.bottom - resized.top);
}

TEST_F(FlutterWindowTest, RegistersAllPluginsWhenCreated) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {800, 600}));
  std::vector<std::string> registered;
  for (const auto& registration : kinly::test_support::RegistrationRecord()) {
    registered.push_back(registration.name);
    EXPECT_NE(registration.registrar, 0u) << registration.name;
  }
  // Comparing whole vectors also catches a wrong order or a plugin registered twice.
  EXPECT_EQ(registered, kinly::test_support::RegisteringPluginNames());
}

TEST_F(FlutterWindowTest, FontChangeReloadsEngineFonts) {
  // Zero changes shows that opening alone reloads nothing; three must log "fonts 3", one reload
  // per message.
  for (int changes : {0, 1, 3}) {
    SCOPED_TRACE(changes);
    // The script runs after the first frame, after the changes below.
    UseScript("fonts\n");
    // A line left from the previous round would end the wait below at once.
    dart_.ClearLog();
    FlutterWindow window(flutter::DartProject(L"data"));
    ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
    for (int i = 0; i < changes; ++i) SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Log().find('\n') != std::string::npos; })) << Log();
    EXPECT_EQ(Log(), "fonts " + std::to_string(changes) + "\n");
  }
}

TEST_F(FlutterWindowTest, EngineAnswersFirst) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
  // The stand-in engine consumes exactly this message; its answer is what the
  // window procedure returns (the default handling would return 0).
  const UINT consumed = RegisterWindowMessageW(flutter_standin::kConsumedMessageName);
  // Registering the same name gives the same number throughout the session, so test and engine
  // agree on it; zero means failure.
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
  // The suggested left edge 20 plus the width 700.
  EXPECT_EQ(frame.right, 720);
}

TEST_F(FlutterWindowTest, DestroyingNativeWindowReleasesView) {
  FlutterWindow window(flutter::DartProject(L"data"));
  window.SetQuitWhenClosed(true);
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
  // Both handles are taken before closing, since GetHandle returns null afterwards.
  HWND handle = window.GetHandle();
  HWND view = ContentOf(handle);
  ASSERT_NE(view, nullptr);

  SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(window.GetHandle(), nullptr);
  EXPECT_TRUE(DrainMessagesFindingQuit().has_value());
}

TEST_F(FlutterWindowTest, MissingAotLibraryFailsWithoutShowingOrRegistering) {
  const std::wstring data = dart_.File(L"data");
  // A copy is damaged, so the data folder beside the executable stays whole for other tests.
  ASSERT_TRUE(kinly::test_support::CopyTree(ExecutableDirectory() + L"\\data", data));
  ASSERT_TRUE(DeleteFileW((data + L"\\app.so").c_str()));

  FlutterWindow window{flutter::DartProject(data)};
  // OnWindowCreated returns before it registers plugins or attaches the view, hence the empty
  // record and the missing child.
  EXPECT_FALSE(window.Open(L"kinly", {10, 10}, {640, 480}));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr) << "the native window stays, hidden";
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(ContentOf(handle), nullptr);
  EXPECT_TRUE(kinly::test_support::RegistrationRecord().empty());
}

}  // namespace
