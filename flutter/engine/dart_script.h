// The script that plays the Dart side: one command per line.
//
//   args                          the Dart entry-point arguments
//   send <channel> <hex>          bytes to the host (`-` for an empty message)
//   call <channel> <json>         a standard-codec message (see json.h)
//   method <channel> <name> <json>  a standard method call
//   wait <ms>                     keep the message loop running that long (0..600000)
//   waitfile <ms> <path>          keep the message loop running until the file at
//                                 <path> (the rest of the line) exists and is not
//                                 empty, at most <ms> (0..600000)
//   fonts                         how often the engine reloaded the system fonts
//   quit                          close the top-level window as a user would
//   crash <how> [thread]          make the process fail on purpose, on the
//                                 platform thread or on a new thread; <how> is
//                                 access-violation, abort, terminate,
//                                 stack-overflow or abort-twice (a second
//                                 thread aborts while the first failure is
//                                 handled)
//
// Words are separated by blanks (spaces or tabs); the JSON is the rest of the
// line. Blank lines and lines whose first non-blank character is '#' are
// skipped. A trailing CR is ignored, so files with CR LF line ends work.

#ifndef FLUTTER_ENGINE_DART_SCRIPT_H_
#define FLUTTER_ENGINE_DART_SCRIPT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flutter/encodable_value.h"

namespace flutter_standin {

inline constexpr uint32_t kMaxWaitMs = 600000;

enum class ScriptCommandKind { kArgs, kSend, kCall, kMethod, kWait, kWaitFile, kFonts, kQuit, kCrash };

// How a `crash` line makes the process fail.
enum class CrashKind { kAccessViolation, kAbort, kTerminate, kStackOverflow, kAbortTwice };

struct ScriptCommand {
  ScriptCommandKind kind = ScriptCommandKind::kArgs;
  std::string channel;             // send, call, method
  std::vector<uint8_t> bytes;      // send
  std::string method;              // method
  flutter::EncodableValue value;   // call (the message), method (the arguments)
  uint32_t wait_ms = 0;            // wait, waitfile
  std::string path;                // waitfile (UTF-8)
  CrashKind crash = CrashKind::kAccessViolation;  // crash
  bool on_new_thread = false;      // crash
};

enum class ScriptLineResult { kCommand, kSkip, kError };

// Parses one line (without its line feed). kCommand fills `*command`; kError
// sets `*error` to a short reason (such as "unknown command 'x'"); kSkip is a
// blank or comment line.
ScriptLineResult ParseScriptLine(std::string_view line, ScriptCommand* command,
                                 std::string* error);

// Splits a whole script into lines at LF, after a leading UTF-8 byte order
// mark; line i of the result is line i + 1 of the file.
std::vector<std::string> SplitScriptLines(std::string_view text);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_DART_SCRIPT_H_
