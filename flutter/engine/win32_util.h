// Small Win32 helpers of the engine: owners for windows, GDI objects and
// libraries, the engine module's instance, UTF-8/UTF-16 conversion and the
// environment.

#ifndef FLUTTER_ENGINE_WIN32_UTIL_H_
#define FLUTTER_ENGINE_WIN32_UTIL_H_

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace flutter_standin {

struct WindowDeleter {
  void operator()(HWND window) const { DestroyWindow(window); }
};
// Owns a window; destroying the owner destroys the window. Release it when the
// system destroys the window first (WM_NCDESTROY).
using ScopedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using ScopedBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;
using ScopedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

struct LibraryDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ScopedLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// The module handle of flutter_windows.dll (for its window classes).
HINSTANCE EngineModule();

// UTF-8 <-> UTF-16 (base/utf.h). Ill-formed input gives an empty result.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The value of environment variable `name`, or empty when it is not set.
std::wstring EnvironmentVariable(const wchar_t* name);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_WIN32_UTIL_H_
