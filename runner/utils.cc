#include "runner/utils.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <cwchar>
#include <iostream>

#include "flutter/flutter_windows.h"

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
  // The size asked with length -1 counts the terminator.
  const int target_length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, -1,
                                                  nullptr, 0, nullptr, nullptr) -
                            1;
  if (target_length <= 0) return std::string();
  const int input_length = static_cast<int>(std::wcslen(utf16_string));
  std::string utf8_string(static_cast<size_t>(target_length), '\0');
  const int converted_length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, input_length,
                            utf8_string.data(), target_length, nullptr, nullptr);
  if (converted_length == 0) return std::string();
  return utf8_string;
}
