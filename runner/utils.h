// Process-level helpers of the host executable: console attachment and the
// command line as UTF-8. Main thread only.

#ifndef RUNNER_UTILS_H_
#define RUNNER_UTILS_H_

#include <string>
#include <vector>

#include "base/command_line.h"

// Creates a console for the process and points standard output and standard
// error (and the engine's own output) at it. Does nothing when the console
// cannot be created; a stream that cannot be re-opened falls back to the
// descriptor of standard output.
void AttachNewConsole();

// The process's command-line arguments without the program name, each as
// UTF-8; an argument that is not valid UTF-16 becomes an empty string (the
// number and order of arguments never change). Empty when the command line
// cannot be split. One implementation serves every program of ours.
using kinly::CommandLineArgumentsUtf8;

// `utf16_string` (null-terminated, may be null) as UTF-8. Empty for null,
// empty or invalid input (for example a lone surrogate).
std::string ToUtf8(const wchar_t* utf16_string);

#endif  // RUNNER_UTILS_H_
