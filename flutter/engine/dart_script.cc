/*
 * Turns script text into commands. SplitScriptLines cuts the text at line feeds, and
 * ParseScriptLine reads one such line by taking words off its front and then checking what is left
 * over. The pieces are views into the caller's line; whatever goes into a ScriptCommand is copied
 * or converted, so the command does not depend on the line afterwards. Nothing is remembered from
 * one line to the next.
 */
#include "flutter/engine/dart_script.h"

#include "flutter/engine/hex.h"
#include "flutter/engine/json.h"

namespace flutter_standin {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts the next blank-separated word off the front of `*rest`.
std::string_view NextWord(std::string_view* rest) {
  size_t start = 0;
  while (start < rest->size() && IsBlank((*rest)[start])) ++start;
  size_t end = start;
  while (end < rest->size() && !IsBlank((*rest)[end])) ++end;
  // For "  wait 5" start is 2 and end is 6, which gives "wait" and leaves " 5". With only blanks
  // left, both reach the size and the word is empty, which callers read as a missing word.
  const std::string_view word = rest->substr(start, end - start);
  rest->remove_prefix(end);
  return word;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseMilliseconds(std::string_view text, uint32_t* ms) {
  // Seven digits give at most 9999999, so the uint32_t below cannot overflow. Leading zeros count
  // towards the limit.
  if (text.empty() || text.size() > 7) return false;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > kMaxWaitMs) return false;
  *ms = value;
  return true;
}

// Sets the reason and returns kError in one expression, so each failing branch is a single return.
ScriptLineResult Error(std::string* error, std::string reason) {
  *error = std::move(reason);
  return ScriptLineResult::kError;
}

}  // namespace

ScriptLineResult ParseScriptLine(std::string_view line, ScriptCommand* command,
                                 std::string* error) {
  // Done before any splitting because IsBlank does not cover CR: "quit\r" would otherwise be an
  // unknown word.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  const std::string_view word = NextWord(&rest);
  // Only a '#' at the start of the first word makes a comment; later ones are ordinary text.
  if (word.empty() || word.front() == '#') return ScriptLineResult::kSkip;

  // Filled locally and moved out at the end, so `*command` is unchanged on kSkip and kError.
  ScriptCommand result;
  if (word == "args" || word == "fonts" || word == "quit") {
    if (!Trim(rest).empty()) return Error(error, "'" + std::string(word) + "' takes no arguments");
    result.kind = word == "args"    ? ScriptCommandKind::kArgs
                  : word == "fonts" ? ScriptCommandKind::kFonts
                                    : ScriptCommandKind::kQuit;
  } else if (word == "wait") {
    result.kind = ScriptCommandKind::kWait;
    const std::string_view ms = NextWord(&rest);
    if (ms.empty() || !Trim(rest).empty()) return Error(error, "usage: wait <ms>");
    if (!ParseMilliseconds(ms, &result.wait_ms)) {
      return Error(error, "wait needs milliseconds from 0 to " + std::to_string(kMaxWaitMs));
    }
  } else if (word == "waitfile") {
    result.kind = ScriptCommandKind::kWaitFile;
    const std::string_view ms = NextWord(&rest);
    // The path is everything after the first word, trimmed only at its ends, so it may contain
    // blanks without quoting.
    const std::string_view path = Trim(rest);
    if (ms.empty() || path.empty()) return Error(error, "usage: waitfile <ms> <path>");
    if (!ParseMilliseconds(ms, &result.wait_ms)) {
      return Error(error, "waitfile needs milliseconds from 0 to " + std::to_string(kMaxWaitMs));
    }
    result.path = std::string(path);
  } else if (word == "crash") {
    result.kind = ScriptCommandKind::kCrash;
    const std::string_view how = NextWord(&rest);
    const std::string_view where = NextWord(&rest);
    // The shape of the line is checked before the name of the crash, so "crash segfault now"
    // reports the usage and "crash segfault" the unknown name.
    if (how.empty() || !Trim(rest).empty() || !(where.empty() || where == "thread")) {
      return Error(error, "usage: crash access-violation|abort|terminate|stack-overflow|abort-twice [thread]");
    }
    if (how == "access-violation") {
      result.crash = CrashKind::kAccessViolation;
    } else if (how == "abort") {
      result.crash = CrashKind::kAbort;
    } else if (how == "terminate") {
      result.crash = CrashKind::kTerminate;
    } else if (how == "stack-overflow") {
      result.crash = CrashKind::kStackOverflow;
    } else if (how == "abort-twice") {
      result.crash = CrashKind::kAbortTwice;
    } else {
      return Error(error, "unknown crash '" + std::string(how) + "'");
    }
    result.on_new_thread = where == "thread";
  } else if (word == "send") {
    result.kind = ScriptCommandKind::kSend;
    result.channel = std::string(NextWord(&rest));
    const std::string_view hex = NextWord(&rest);
    if (result.channel.empty() || hex.empty() || !Trim(rest).empty()) {
      return Error(error, "usage: send <channel> <hex>");
    }
    // An empty message needs the explicit "-", since a missing word is a usage error. The bytes
    // then keep their empty default.
    if (hex != "-" && !ParseHex(hex, &result.bytes)) {
      return Error(error, "invalid hex '" + std::string(hex) + "'");
    }
  } else if (word == "call" || word == "method") {
    const bool is_method = word == "method";
    result.kind = is_method ? ScriptCommandKind::kMethod : ScriptCommandKind::kCall;
    result.channel = std::string(NextWord(&rest));
    if (is_method) result.method = std::string(NextWord(&rest));
    // Parsed from its first non-blank character, so a position in a JSON error counts from the
    // start of the JSON, not of the line.
    const std::string_view json = Trim(rest);
    if (result.channel.empty() || (is_method && result.method.empty()) || json.empty()) {
      return Error(error, is_method ? "usage: method <channel> <name> <json>"
                                    : "usage: call <channel> <json>");
    }
    std::string json_error;
    if (!ParseJson(json, &result.value, &json_error)) {
      return Error(error, "invalid json: " + json_error);
    }
  } else {
    return Error(error, "unknown command '" + std::string(word) + "'");
  }
  *command = std::move(result);
  return ScriptLineResult::kCommand;
}

std::vector<std::string> SplitScriptLines(std::string_view text) {
  // Editors on Windows often start UTF-8 files with a byte order mark.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // substr stops at the end of the text, so a text shorter than the mark simply compares unequal.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<std::string> lines;
  // A final LF leaves the text empty and adds no extra line: "a\nb\n" gives two lines, while the
  // empty line in "a\n\nb" is kept.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace flutter_standin
