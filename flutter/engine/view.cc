/*
 * Draws the engine's view as a child window that shows a status page. Create puts the window under
 * a hidden parking window until it is moved into another one. WindowProc passes messages to
 * HandleMessage; ScheduleFrame posts one draw message at a time, DrawFrame renders into an
 * off-screen bitmap and reports the frame to the engine, and Paint copies that bitmap to the
 * screen. Frames are therefore presented even while the window is hidden. The window, the pending
 * flag and the bitmap are shared without locks, so the view has to stay on one thread.
 */
#include "flutter/engine/view.h"

#include <string>

#include "flutter/engine/dpi.h"
#include "flutter/engine/engine.h"

namespace {

using flutter_standin::EngineModule;
using flutter_standin::ScopedBitmap;
using flutter_standin::ScopedFont;
using flutter_standin::Utf8ToWide;

constexpr wchar_t kViewClass[] = L"FlutterStandInView";
constexpr wchar_t kParkingClass[] = L"FlutterStandInViewParking";
constexpr UINT kDrawFrameMessage = WM_APP + 2;

constexpr COLORREF kBackground = RGB(0x12, 0x3b, 0x5c);
constexpr COLORREF kBand = RGB(0x02, 0x56, 0x9b);
constexpr COLORREF kTitleText = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kBodyText = RGB(0xd6, 0xe4, 0xf0);

// The static initializer runs once, so the first call registers the classes and later calls return
// that first result, a failure included.
bool RegisterClasses(WNDPROC view_procedure) {
  static const bool registered = [view_procedure] {
    WNDCLASSEXW view_class = {};
    view_class.cbSize = sizeof(view_class);
    view_class.style = CS_HREDRAW | CS_VREDRAW;
    view_class.lpfnWndProc = view_procedure;
    view_class.hInstance = EngineModule();
    view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view_class.lpszClassName = kViewClass;
    WNDCLASSEXW parking_class = {};
    parking_class.cbSize = sizeof(parking_class);
    parking_class.lpfnWndProc = DefWindowProcW;
    parking_class.hInstance = EngineModule();
    parking_class.lpszClassName = kParkingClass;
    return RegisterClassExW(&view_class) != 0 && RegisterClassExW(&parking_class) != 0;
  }();
  return registered;
}

ScopedFont MakeFont(int pixel_height, int weight) {
  return ScopedFont(CreateFontW(-pixel_height, 0, 0, 0, weight, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma"));
}

std::wstring WindowTitle(HWND window) {
  if (!window) return L"(not in a window yet)";
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return title;
}

}  // namespace

std::unique_ptr<FlutterDesktopView> FlutterDesktopView::Create(int width, int height,
                                                               FlutterDesktopEngine* engine) {
  if (!RegisterClasses(&FlutterDesktopView::WindowProc)) return nullptr;
  std::unique_ptr<FlutterDesktopView> view(new FlutterDesktopView(engine));
  // Without WS_VISIBLE this parent stays hidden, so the child is not visible either, in spite of
  // its own WS_VISIBLE, until it gets a visible parent.
  view->parking_window_.reset(CreateWindowExW(0, kParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                              nullptr, EngineModule(), nullptr));
  if (!view->parking_window_) return nullptr;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  HWND window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                width, height, view->parking_window_.get(), nullptr,
                                EngineModule(), view.get());
  // WM_NCCREATE has already made the view the window's owner.
  if (!window || !view->window_) return nullptr;
  // The frame is only posted, so the caller still has time to set a next-frame callback before the
  // message loop draws it.
  view->ScheduleFrame();
  return view;
}

FlutterDesktopView::~FlutterDesktopView() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Unlinks the view first, so that messages sent while the window is destroyed go to
  // DefWindowProcW and WM_NCDESTROY does not release window_ in the middle of its reset. The child
  // goes before its parking parent, which would otherwise take it along.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  parking_window_.reset();
}

HWND FlutterDesktopView::TopLevelWindow() const {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!window_) return nullptr;
  HWND root = GetAncestor(window_.get(), GA_ROOT);
  return root == parking_window_.get() ? nullptr : root;
}

void FlutterDesktopView::ScheduleFrame() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!window_ || frame_scheduled_) return;
  // The flag records whether the post worked: further requests merge into the pending message, but
  // after a failed post the next request tries again.
  frame_scheduled_ = PostMessageW(window_.get(), kDrawFrameMessage, 0, 0) != FALSE;
}

void FlutterDesktopView::SetStatus(const std::string& status) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  status_ = Utf8ToWide(status);
  ScheduleFrame();
}

void FlutterDesktopView::RenderSurface(HDC target_dc, int width, int height) {
  RECT all = {0, 0, width, height};
  HBRUSH background = CreateSolidBrush(kBackground);
  FillRect(target_dc, &all, background);
  DeleteObject(background);

  const UINT dpi = flutter_standin::MonitorDpi(
      MonitorFromWindow(window_.get(), MONITOR_DEFAULTTONEAREST));
  // The layout scales with the monitor: at 96 dpi a unit is 8 pixels and the band 72 high, at 144
  // dpi they are 12 and 108.
  const int unit = MulDiv(8, static_cast<int>(dpi), 96);  // 8 logical pixels
  RECT band = {0, 0, width, unit * 9};
  HBRUSH band_brush = CreateSolidBrush(kBand);
  FillRect(target_dc, &band, band_brush);
  DeleteObject(band_brush);

  ScopedFont title_font = MakeFont(unit * 4, FW_BOLD);
  ScopedFont body_font = MakeFont(unit * 2, FW_NORMAL);
  SetBkMode(target_dc, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(target_dc, title_font.get());

  SetTextColor(target_dc, kTitleText);
  RECT line = {unit * 3, unit * 2, width - unit * 3, unit * 8};
  const std::wstring title = WindowTitle(TopLevelWindow());
  DrawTextW(target_dc, title.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);

  SelectObject(target_dc, body_font.get());
  SetTextColor(target_dc, kBodyText);
  // The counter goes up only after rendering, so the frame being drawn is one more than it, and
  // the first is frame 1.
  const std::wstring lines[] = {
      L"Flutter stand-in engine \x2014 frame " + std::to_wstring(frames_presented_ + 1),
      L"Entry point: " +
          (engine_->entry_point().empty() ? std::wstring(L"main") : Utf8ToWide(engine_->entry_point())),
      L"Arguments: " + std::to_wstring(engine_->entrypoint_arguments().size()),
      L"Dart side: " + status_,
  };
  // At 96 dpi the rows start at 96, 128, 160 and 192 and are 24 pixels high.
  int top = unit * 12;
  for (const std::wstring& text : lines) {
    RECT row = {unit * 3, top, width - unit * 3, top + unit * 3};
    DrawTextW(target_dc, text.c_str(), -1, &row, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
    top += unit * 4;
  }
  // A font must not be deleted while selected, so the old one goes back before the two ScopedFonts
  // are destroyed.
  SelectObject(target_dc, old_font);
}

void FlutterDesktopView::DrawFrame() {
  // Cleared before drawing, so a request made from OnFramePresented posts a new message instead of
  // being lost.
  frame_scheduled_ = false;
  if (!window_) return;
  RECT client = {};
  GetClientRect(window_.get(), &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  HDC window_dc = GetDC(window_.get());
  if (!surface_ || width != surface_width_ || height != surface_height_) {
    // Made from the window's DC, because a fresh memory DC would give a monochrome bitmap. An
    // empty client area gets a 1 by 1 bitmap while the recorded size stays 0, so it isn't made
    // again for each frame.
    surface_.reset(CreateCompatibleBitmap(window_dc, width > 0 ? width : 1, height > 0 ? height : 1));
    surface_width_ = width;
    surface_height_ = height;
  }
  HDC surface_dc = CreateCompatibleDC(window_dc);
  HGDIOBJ old_bitmap = SelectObject(surface_dc, surface_.get());
  RenderSurface(surface_dc, width, height);
  // A bitmap can be selected into one DC at a time, so it must be let go here for Paint to select
  // it.
  SelectObject(surface_dc, old_bitmap);
  DeleteDC(surface_dc);
  ReleaseDC(window_.get(), window_dc);

  // Presented: the frame is in the surface. A visible window shows it now.
  ++frames_presented_;
  if (IsWindowVisible(window_.get())) InvalidateRect(window_.get(), nullptr, FALSE);
  engine_->OnFramePresented();
}

void FlutterDesktopView::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_.get(), &paint);
  if (surface_) {
    HDC surface_dc = CreateCompatibleDC(dc);
    HGDIOBJ old_bitmap = SelectObject(surface_dc, surface_.get());
    BitBlt(dc, 0, 0, surface_width_, surface_height_, surface_dc, 0, 0, SRCCOPY);
    SelectObject(surface_dc, old_bitmap);
    DeleteDC(surface_dc);
  }
  EndPaint(window_.get(), &paint);
}

LRESULT FlutterDesktopView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kDrawFrameMessage:
      DrawFrame();
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the frame covers the whole window
    case WM_SIZE:
      ScheduleFrame();
      return 0;
    case WM_NCDESTROY: {
      // Destroyed by the system (with its parent): let go without destroying.
      HWND window = window_.release();
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      return DefWindowProcW(window_.get(), message, wparam, lparam);
  }
}

LRESULT CALLBACK FlutterDesktopView::WindowProc(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* view = static_cast<FlutterDesktopView*>(create->lpCreateParams);
    // A window of this class made elsewhere, without a view behind it.
    if (view == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    // Set here and not from CreateWindowExW's return value, because messages sent during creation
    // already reach HandleMessage, which uses window_.
    view->window_.reset(window);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* view = reinterpret_cast<FlutterDesktopView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!view) return DefWindowProcW(window, message, wparam, lparam);
  // An exception must not pass through the system code that calls a window procedure, so it ends
  // here and the message gets default handling.
  try {
    return view->HandleMessage(message, wparam, lparam);
  } catch (...) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
}
