#include "runner/utils.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <iostream>
#include <string_view>

#include "flutter/flutter_windows.h"
#include "base/utf.h"

void AttachNewConsole() {
  if (::AllocConsole() == 0) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
    _dup2(_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}

std::vector<std::string> CommandLineArgumentsUtf8() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return {};

  std::vector<std::string> command_line_arguments;
  // The program name (index 0) is not an argument of the Dart program.
  for (int i = 1; i < argc; ++i) command_line_arguments.push_back(ToUtf8(argv[i]));

  ::LocalFree(argv);
  return command_line_arguments;
}

std::string ToUtf8(const wchar_t* utf16_string) {
  if (utf16_string == nullptr) return std::string();
  // Text that is not valid UTF-16 (an unpaired surrogate) is refused whole.
  std::string utf8_string;
  if (!kinly::ToUtf8(std::wstring_view(utf16_string), &utf8_string)) return std::string();
  return utf8_string;
}
