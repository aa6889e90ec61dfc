#include "base/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <string_view>

#include "base/utf.h"

namespace kinly {

std::vector<std::string> CommandLineArgumentsUtf8(const std::wstring& command_line) {
  // The system splits an empty line into the path of the running program.
  if (command_line.empty()) return {};
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count);
  if (argv == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    std::string argument;
    // Ill-formed text is refused whole rather than shown with replacements.
    if (!ToUtf8(std::wstring_view(argv[i]), &argument)) argument.clear();
    arguments.push_back(std::move(argument));
  }
  LocalFree(argv);
  return arguments;
}

std::vector<std::string> CommandLineArgumentsUtf8() {
  return CommandLineArgumentsUtf8(GetCommandLineW());
}

}  // namespace kinly
