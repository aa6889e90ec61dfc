/*
 * Gives the process a console with both output streams reopened on it, and converts wide strings
 * to UTF-8 through the shared converter.
 */
#include "runner/utils.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <iostream>
#include <string_view>

#include "flutter/flutter_windows.h"
#include "base/utf.h"

void AttachNewConsole() {
  // This also fails when the process already has a console; its streams are then left alone.
  if (::AllocConsole() == 0) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
    _dup2(_fileno(stdout), 2);
  }
  // Comes after both streams are reopened, so the C++ streams and the engine pick up the new
  // targets.
  std::ios::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}

std::string ToUtf8(const wchar_t* utf16_string) {
  if (utf16_string == nullptr) return std::string();
  // Text that is not valid UTF-16 (an unpaired surrogate) is refused whole.
  std::string utf8_string;
  if (!kinly::ToUtf8(std::wstring_view(utf16_string), &utf8_string)) return std::string();
  return utf8_string;
}
