/*
 * Tests the window class against the real window system: the tests open native windows, send them
 * messages and read the resulting state back through Win32 calls. Two subclasses observe what
 * cannot be read from outside, one counting the hooks and one recording frame attributes. Sent
 * messages are handled before SendMessageW returns, so most checks need no message loop; only
 * WM_QUIT has to be fetched from the thread's queue. The class registration and that queue are
 * shared between tests, so no window object may outlive its test. DPI scaling is measured in child
 * processes, one for each DPI value.
 */
#include "runner/win32_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/message_pump.h"
#include "testing/scoped_user_dword_value.h"

namespace {

using kinly::test_support::ExecutableDirectory;
using kinly::test_support::RunChild;
using kinly::test_support::ScopedUserDwordValue;

constexpr wchar_t kClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Looks the class up under the executable's module, the same instance the registrar registers it
// with.
bool ClassIsRegistered() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(GetModuleHandleW(nullptr), kClassName, &info) != FALSE;
}

// Outer rectangle, frame included, in screen coordinates; stays all zero if the window is gone.
RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Removes every queued message of this thread; true when WM_QUIT with code 0
// was among them.
bool DrainQueueFindingQuit() {
  // An empty optional and a WM_QUIT with another exit code both compare unequal, so both give
  // false.
  return kinly::test_support::DrainMessagesFindingQuit() == std::optional<WPARAM>(0);
}

// A window whose creation hook can be made to fail, and that counts the hooks.
class ProbeWindow : public Win32Window {
 public:
  // Read by the hook during `Open`, so it must be set before that call.
  bool fail_creation = false;
  int created = 0;
  // Counts runs of the hook, not windows: the `Teardown` at the start of `Open` already adds one
  // when there is no window yet. Runs from the destructor are not counted, since the base class's
  // hook is reached by then.
  int destroyed = 0;

 protected:
  bool OnWindowCreated() override {
    ++created;
    // The base is called first so that its result still counts when `fail_creation` is false.
    return Win32Window::OnWindowCreated() && !fail_creation;
  }
  void OnWindowDestroyed() override {
    ++destroyed;
    Win32Window::OnWindowDestroyed();
  }
};

// A plain child window to act as content, made as the engine makes its view:
// a child of some other window until it is attached.
HWND MakeContentWindow() {
  // Created on the first call and shared by later ones. A WS_CHILD window cannot be created
  // without a parent, and this popup, which is never shown, provides one.
  static HWND holder = CreateWindowExW(0, L"STATIC", L"holder", WS_POPUP, 0, 0, 10, 10, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
  return CreateWindowExW(0, L"STATIC", L"content", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, holder,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Covers the plain path through `Open`: title, class, style, position and outer size, with the
// window still hidden until `MakeVisible`.
TEST(Win32WindowTest, OpensHiddenAtScaledOriginWithOuterSize) {
  ProbeWindow window;
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {1280, 720}));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(window.created, 1);

  wchar_t title[32] = {};
  GetWindowTextW(handle, title, 32);
  EXPECT_STREQ(title, L"kinly");
  wchar_t class_name[64] = {};
  GetClassNameW(handle, class_name, 64);
  EXPECT_STREQ(class_name, kClassName);
  // Masked because the system may add style bits of its own; only the requested ones have to be
  // present.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW));

  // This process runs at the system's default 96 DPI (scale 1.0); other DPIs
  // are covered by DpiScalingTest in fresh processes.
  const RECT frame = WindowRect(handle);
  EXPECT_EQ(frame.left, 10);
  EXPECT_EQ(frame.top, 10);
  EXPECT_EQ(frame.right - frame.left, 1280);
  EXPECT_EQ(frame.bottom - frame.top, 720);
  const RECT client = window.ClientArea();
  EXPECT_GT(client.right, 0);
  // Smaller than the outer size because the borders and title bar are taken out of the 1280x720.
  EXPECT_LT(client.right - client.left, 1280);
  EXPECT_LT(client.bottom - client.top, 720);

  window.MakeVisible();
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_FALSE(IsIconic(handle));
  EXPECT_FALSE(IsZoomed(handle));
}

TEST(Win32WindowTest, ContentFillsClientAreaAndFollowsResizes) {
  Win32Window window;
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {800, 600}));
  HWND content = MakeContentWindow();
  ASSERT_NE(content, nullptr);
  window.AttachContent(content);
  EXPECT_EQ(GetParent(content), window.GetHandle());

  // The first size equals the one given to `Open`, so at 96 DPI it checks the placement made by
  // `AttachContent` alone; the later ones grow and shrink the window and depend on the WM_SIZE
  // handling.
  const SIZE sizes[] = {{800, 600}, {1000, 500}, {320, 240}, {1200, 900}};
  for (const SIZE& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
    SetWindowPos(window.GetHandle(), nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT client = window.ClientArea();
    RECT child{};
    GetClientRect(content, &child);
    POINT child_origin = {0, 0};
    // Translates the content's own top left corner into the parent's client coordinates, where it
    // has to be (0, 0), the corner of the client area.
    MapWindowPoints(content, window.GetHandle(), &child_origin, 1);
    EXPECT_EQ(child_origin.x, client.left);
    EXPECT_EQ(child_origin.y, client.top);
    EXPECT_EQ(child.right - child.left, client.right - client.left);
    EXPECT_EQ(child.bottom - child.top, client.bottom - client.top);
  }
}

TEST(Win32WindowTest, DpiChangeMovesToSuggestedRectangle) {
  Win32Window window;
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {1280, 720}));
  // Sizes stay within the test display, which limits window sizes.
  const RECT suggestions[] = {{30, 40, 30 + 1000, 40 + 700}, {5, 7, 5 + 1200, 7 + 960}};
  for (RECT suggested : suggestions) {
    // 120 is the new DPI for both axes, but the handler goes by the rectangle alone. The first
    // one, {30, 40, 1030, 740}, has to give a window at (30, 40) that is 1000 wide and 700 high.
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    const RECT frame = WindowRect(window.GetHandle());
    EXPECT_EQ(frame.left, suggested.left);
    EXPECT_EQ(frame.top, suggested.top);
    EXPECT_EQ(frame.right, suggested.right);
    EXPECT_EQ(frame.bottom, suggested.bottom);
  }
  // A malformed message without a rectangle changes nothing.
  const RECT before = WindowRect(window.GetHandle());
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144), 0), 0);
  const RECT after = WindowRect(window.GetHandle());
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.right, after.right);
}

TEST(Win32WindowTest, DestructionPostsQuitOnlyWhenAsked) {
  // Removes a WM_QUIT an earlier test may have left, which would otherwise be taken for this
  // test's own.
  DrainQueueFindingQuit();
  for (bool quit_when_closed : {true, false}) {
    SCOPED_TRACE(quit_when_closed);
    ProbeWindow window;
    ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
    window.SetQuitWhenClosed(quit_when_closed);
    HWND handle = window.GetHandle();
    // Closing as a user would: WM_CLOSE leads DefWindowProc to DestroyWindow.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window.GetHandle(), nullptr);
    // At least one, because the hook may run several times for a single window.
    EXPECT_GE(window.destroyed, 1);
    // The queue is emptied in both rounds, so the `true` round cannot leave a WM_QUIT behind for
    // the `false` round.
    EXPECT_EQ(DrainQueueFindingQuit(), quit_when_closed);
  }
}

TEST(Win32WindowTest, ClassLivesAsLongAsAnyWindowObject) {
  // The checks below are about the first registration and the last unregistration, so they mean
  // something only when the count starts at zero.
  ASSERT_FALSE(ClassIsRegistered()) << "no Win32Window object should live between tests";
  {
    auto first = std::make_unique<Win32Window>();
    EXPECT_FALSE(ClassIsRegistered()) << "registered by Open, not by construction";
    ASSERT_TRUE(first->Open(L"one", {10, 10}, {320, 240}));
    EXPECT_TRUE(ClassIsRegistered());

    // The native window goes, the object stays: the class stays.
    DestroyWindow(first->GetHandle());
    EXPECT_EQ(first->GetHandle(), nullptr);
    EXPECT_TRUE(ClassIsRegistered());

    auto second = std::make_unique<Win32Window>();
    ASSERT_TRUE(second->Open(L"two", {10, 10}, {320, 240}));
    // The count goes from 2 to 1 here, and from 1 to 0 with the second reset, which is the one
    // that unregisters.
    first.reset();
    EXPECT_TRUE(ClassIsRegistered()) << "another object still lives";
    second.reset();
    EXPECT_FALSE(ClassIsRegistered());
  }
  // A later Open registers the class again.
  Win32Window again;
  ASSERT_TRUE(again.Open(L"again", {10, 10}, {320, 240}));
  EXPECT_TRUE(ClassIsRegistered());
}

// A window of our class made by someone else (no Win32Window object passed
// as the creation parameter) is left to the default procedure.
TEST(Win32WindowTest, ForeignWindowOfTheClassIsIgnored) {
  ProbeWindow window;
  ASSERT_TRUE(window.Open(L"ours", {10, 10}, {320, 240}));
  // Taken after `Open`, which runs the hook once itself; only a change from this value would show
  // that the foreign window reached our object.
  const int destroyed_before = window.destroyed;
  // The null last argument leaves the window's user data null, so WM_SIZE and WM_DESTROY below
  // both go to the default procedure.
  HWND foreign = CreateWindowExW(0, kClassName, L"foreign", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_NE(foreign, window.GetHandle());
  SendMessageW(foreign, WM_SIZE, 0, MAKELPARAM(100, 100));
  EXPECT_TRUE(DestroyWindow(foreign));
  EXPECT_EQ(window.destroyed, destroyed_before);
  // Had the foreign WM_DESTROY been forwarded to our object, it would have cleared this handle.
  EXPECT_NE(window.GetHandle(), nullptr);
  EXPECT_FALSE(DrainQueueFindingQuit());
}

TEST(Win32WindowTest, SecondOpenReplacesFirstWindow) {
  ProbeWindow window;
  ASSERT_TRUE(window.Open(L"first", {10, 10}, {320, 240}));
  HWND first = window.GetHandle();
  ASSERT_TRUE(window.Open(L"second", {20, 20}, {400, 300}));
  HWND second = window.GetHandle();
  // `Open` destroys the old window before it creates the new one, so the two never exist side by
  // side.
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second));
  EXPECT_EQ(window.created, 2);
}

TEST(Win32WindowTest, FailedCreationHookKeepsHiddenWindowUntilTeardown) {
  ProbeWindow window;
  window.fail_creation = true;
  // The hook runs after the native window exists, so a false result here does not mean that there
  // is no window.
  EXPECT_FALSE(window.Open(L"kinly", {10, 10}, {320, 240}));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_FALSE(IsWindowVisible(handle));
  window.Teardown();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(window.GetHandle(), nullptr);
}

TEST(Win32WindowTest, ActivationFocusesContent) {
  Win32Window window;
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {640, 480}));
  window.MakeVisible();
  HWND content = MakeContentWindow();
  window.AttachContent(content);
  // Both states are expected to behave alike, because the handler does not look at `wparam`.
  for (WPARAM state : {WPARAM{WA_ACTIVE}, WPARAM{WA_INACTIVE}}) {
    // Moves the focus off the content, where `AttachContent` or the previous round put it; without
    // this the check after WM_ACTIVATE would pass even if the handler did nothing.
    SetFocus(window.GetHandle());
    ASSERT_NE(GetFocus(), content);
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_ACTIVATE, state, 0), 0);
    EXPECT_EQ(GetFocus(), content) << "state " << state;
  }
}

// What the theme rule passed to the window-attribute call.
struct AttributeCall {
  HWND window;
  DWORD attribute;
  DWORD size;
  // The BOOL that was passed, or -1 when the size was not that of a BOOL, which matches neither
  // TRUE nor FALSE.
  BOOL value;
};

// A window that records the attributes set on its frame instead of setting
// them.
class AttributeRecordingWindow : public Win32Window {
 public:
  explicit AttributeRecordingWindow(std::vector<AttributeCall>* calls) : calls_(calls) {}

 protected:
  HRESULT SetWindowAttribute(HWND window, DWORD attribute, const void* data,
                             DWORD size) override {
    // The value is copied out at once because `data` points to a local variable of
    // `ApplySystemTheme` that ends with the call.
    calls_->push_back(
        {window, attribute, size, size == sizeof(BOOL) ? *static_cast<const BOOL*>(data) : -1});
    return S_OK;
  }

 private:
  // Not owned. The vector must outlive the window; the test below declares it before its windows,
  // so it is destroyed after them.
  std::vector<AttributeCall>* const calls_;
};

TEST(Win32WindowTest, ThemeFollowsAppsUseLightTheme) {
  std::vector<AttributeCall> attribute_calls;
  ScopedUserDwordValue light_theme(kThemeKey, L"AppsUseLightTheme");
  const DWORD dark = 0;
  const DWORD light = 1;
  const DWORD other = 7;
  struct Case {
    const char* label;
    // Null stands for a registry value that does not exist.
    const DWORD* value;
    bool expect_call;
    BOOL expect_dark;
  };
  const Case cases[] = {
      {"0 is dark", &dark, true, TRUE},
      {"1 is light", &light, true, FALSE},
      {"any other value is light", &other, true, FALSE},
      {"missing leaves the frame alone", nullptr, false, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(light_theme.Set(c.value));
    attribute_calls.clear();
    AttributeRecordingWindow window(&attribute_calls);
    ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {320, 240}));
    // `Open` applies the theme once, so exactly one call is expected, or none when the value
    // cannot be read. The ASSERT also guards the indexing below.
    ASSERT_EQ(attribute_calls.size(), c.expect_call ? 1u : 0u);
    if (c.expect_call) {
      EXPECT_EQ(attribute_calls[0].window, window.GetHandle());
      EXPECT_EQ(attribute_calls[0].attribute, 20u);
      EXPECT_EQ(attribute_calls[0].size, sizeof(BOOL));
      EXPECT_EQ(attribute_calls[0].value, c.expect_dark);
    }
  }

  // A colorization change reads the value again.
  AttributeRecordingWindow window(&attribute_calls);
  ASSERT_TRUE(light_theme.Set(&light));
  ASSERT_TRUE(window.Open(L"kinly", {10, 10}, {320, 240}));
  ASSERT_TRUE(light_theme.Set(&dark));
  // Drops the call made by `Open` under the light setting, so that what remains can only come from
  // the message.
  attribute_calls.clear();
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
  ASSERT_EQ(attribute_calls.size(), 1u);
  EXPECT_EQ(attribute_calls[0].value, TRUE);
}

// LogPixels takes effect at process start, so each DPI is measured by a fresh
// probe process.
TEST(DpiScalingTest, OriginAndOuterSizeFollowMonitorDpi) {
  // The expected geometry in physical pixels for a logical origin of (10, 10) and size of
  // 1280x720. At 120 DPI the scale is 1.25: 12.5 becomes 12 and 1280x720 becomes 1600x900.
  struct Case {
    DWORD dpi;
    long x, y, width, height;
  };
  const Case cases[] = {
      {96, 10, 10, 1280, 720},
      {120, 12, 12, 1600, 900},
      {144, 15, 15, 1920, 1080},
      {168, 17, 17, 2240, 1260},  // 17.5 truncated toward zero
  };
  ScopedUserDwordValue log_pixels(L"Control Panel\\Desktop", L"LogPixels");
  // The path is quoted because a folder name may contain spaces; `geometry` is the probe's
  // argument.
  const std::wstring probe = L"\"" + ExecutableDirectory() + L"\\runner_test_probe.exe\" geometry";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " DPI");
    // Must come before the child starts, since a process picks the value up only at its start.
    ASSERT_TRUE(log_pixels.Set(&c.dpi));
    const kinly::test_support::ChildResult result = RunChild(probe);
    ASSERT_TRUE(result.started && result.finished);
    ASSERT_EQ(result.exit_code, 0u) << result.output << result.errors;
    std::istringstream lines(result.output);
    std::string word;
    unsigned dpi = 0;
    long requested[4] = {};
    long x = 0, y = 0, width = 0, height = 0, client_width = 0, client_height = 0;
    // Expects a word and the DPI, a word and four numbers, a word and four more, then a word and
    // the client width and height. The words are read only to be skipped.
    lines >> word >> dpi >> word >> requested[0] >> requested[1] >> requested[2] >>
        requested[3] >> word >> x >> y >> width >> height >> word >> client_width >>
        client_height;
    // A failed read makes the later ones fail too, so this single check covers the whole sequence.
    ASSERT_FALSE(lines.fail()) << result.output;
    EXPECT_EQ(dpi, c.dpi);
    EXPECT_EQ(requested[0], c.x);
    EXPECT_EQ(requested[1], c.y);
    EXPECT_EQ(requested[2], c.width);
    EXPECT_EQ(requested[3], c.height);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_GT(client_width, 0);
    EXPECT_LT(client_width, width);
    EXPECT_LT(client_height, height);
  }
}

}  // namespace
