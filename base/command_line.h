// The program's command-line arguments as UTF-8 (Windows), split by the
// system's rules: arguments are separated by spaces or tabs; double quotes
// group text with spaces and are removed; 2n backslashes before a quote give
// n backslashes, 2n+1 give n backslashes and a literal quote; other
// backslashes are kept. The first element of a command line, the program
// name, is never an argument.

#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace kinly {

// The arguments of `command_line` (a whole command line, program name
// first), without the program name, each as UTF-8. An argument that is not
// well-formed UTF-16 (an unpaired surrogate) becomes an empty string, so the
// number and order of arguments never change. Empty when the line cannot be
// split, and for an empty line. Any thread.
std::vector<std::string> CommandLineArgumentsUtf8(const std::wstring& command_line);

// The same for this process's command line.
std::vector<std::string> CommandLineArgumentsUtf8();

}  // namespace kinly

#endif  // BASE_COMMAND_LINE_H_
