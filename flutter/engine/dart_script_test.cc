/*
 * Checks the script parser from three sides: lines that must give a command, lines that must be
 * skipped, and lines that must fail with an exact message. The splitting of a whole script is
 * tested separately. Valid lines go through ParseCommand, which reports a failed parse together
 * with the line; the failing ones sit in a table, so a new error case is one more row.
 */
#include "flutter/engine/dart_script.h"

#include <gtest/gtest.h>

namespace flutter_standin {
namespace {

using flutter::EncodableList;
using flutter::EncodableValue;

// Uses EXPECT_EQ because the ASSERT macros need a function returning void. After a failure the
// default command is returned and the caller's checks still run.
ScriptCommand ParseCommand(const std::string& line) {
  ScriptCommand command;
  std::string error;
  EXPECT_EQ(ParseScriptLine(line, &command, &error), ScriptLineResult::kCommand)
      << line << ": " << error;
  return command;
}

TEST(DartScriptTest, ParsesEachCommand) {
  // kArgs is also the default kind, so here the result check inside ParseCommand carries the
  // weight.
  EXPECT_EQ(ParseCommand("args").kind, ScriptCommandKind::kArgs);
  // The CR is removed first, and the blank before it then counts as trailing space.
  EXPECT_EQ(ParseCommand("  quit \r").kind, ScriptCommandKind::kQuit);
  EXPECT_EQ(ParseCommand("fonts").kind, ScriptCommandKind::kFonts);

  ScriptCommand wait = ParseCommand("wait\t250");
  EXPECT_EQ(wait.kind, ScriptCommandKind::kWait);
  EXPECT_EQ(wait.wait_ms, 250u);
  // The upper limit itself is accepted; 600001 is among the bad lines below.
  EXPECT_EQ(ParseCommand("wait 600000").wait_ms, kMaxWaitMs);
  ScriptCommand wait_file = ParseCommand("waitfile 5000 C:\\users\\a b\\file");
  EXPECT_EQ(wait_file.kind, ScriptCommandKind::kWaitFile);
  EXPECT_EQ(wait_file.wait_ms, 5000u);
  EXPECT_EQ(wait_file.path, "C:\\users\\a b\\file");

  // Covers each crash name, with and without "thread" for some, and mixes in tabs, a leading blank
  // and a trailing CR.
  const struct {
    const char* line;
    CrashKind crash;
    bool on_new_thread;
  } crashes[] = {
      {"crash access-violation", CrashKind::kAccessViolation, false},
      {"crash abort thread", CrashKind::kAbort, true},
      {" crash\tterminate \r", CrashKind::kTerminate, false},
      {"crash terminate thread", CrashKind::kTerminate, true},
      {"crash stack-overflow", CrashKind::kStackOverflow, false},
      {"crash stack-overflow thread", CrashKind::kStackOverflow, true},
      {"crash abort-twice", CrashKind::kAbortTwice, false},
  };
  for (const auto& c : crashes) {
    ScriptCommand crash = ParseCommand(c.line);
    EXPECT_EQ(crash.kind, ScriptCommandKind::kCrash) << c.line;
    EXPECT_EQ(crash.crash, c.crash) << c.line;
    EXPECT_EQ(crash.on_new_thread, c.on_new_thread) << c.line;
  }

  ScriptCommand send = ParseCommand("send kinly/echo 00ff");
  EXPECT_EQ(send.kind, ScriptCommandKind::kSend);
  EXPECT_EQ(send.channel, "kinly/echo");
  EXPECT_EQ(send.bytes, (std::vector<uint8_t>{0x00, 0xff}));
  EXPECT_TRUE(ParseCommand("send c -").bytes.empty());

  // The JSON is the rest of the line, blanks inside it included.
  ScriptCommand call = ParseCommand("call c  [1, \"a b\"] ");
  EXPECT_EQ(call.kind, ScriptCommandKind::kCall);
  EXPECT_EQ(call.channel, "c");
  // Equality looks at the alternative before the number, so this also requires the JSON 1 to
  // arrive as int32_t, not as int64_t or double.
  EXPECT_EQ(call.value, EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a b")}));

  ScriptCommand method = ParseCommand("method c getPlatformVersion null");
  EXPECT_EQ(method.kind, ScriptCommandKind::kMethod);
  EXPECT_EQ(method.channel, "c");
  EXPECT_EQ(method.method, "getPlatformVersion");
  // A method call without arguments still has to write null; leaving the JSON out is a usage
  // error.
  EXPECT_TRUE(method.value.IsNull());
}

TEST(DartScriptTest, SkipsBlankAndCommentLines) {
  // The lone "\r" is blank only because the CR is cut off first. The last line holds a valid
  // command, but the '#' in front of it wins over the indentation.
  for (const char* line : {"", "   ", "\t", "\r", "# a comment", "   #send c 00"}) {
    ScriptCommand command;
    std::string error;
    EXPECT_EQ(ParseScriptLine(line, &command, &error), ScriptLineResult::kSkip) << line;
  }
}

// The texts are compared in full, so rewording a message in the parser means changing its row
// here. Rows also fix which check speaks first: "send c 00 11" fails on its shape, "send c 0" only
// at the hex.
TEST(DartScriptTest, ExplainsBadLines) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"hello", "unknown command 'hello'"},
      {"ARGS", "unknown command 'ARGS'"},
      {"args x", "'args' takes no arguments"},
      {"quit now", "'quit' takes no arguments"},
      {"wait", "usage: wait <ms>"},
      {"wait 1 2", "usage: wait <ms>"},
      {"wait -1", "wait needs milliseconds from 0 to 600000"},
      {"wait 600001", "wait needs milliseconds from 0 to 600000"},
      {"wait 1.5", "wait needs milliseconds from 0 to 600000"},
      {"waitfile 100", "usage: waitfile <ms> <path>"},
      {"waitfile x C:\\f", "waitfile needs milliseconds from 0 to 600000"},
      {"crash", "usage: crash access-violation|abort|terminate|stack-overflow|abort-twice [thread]"},
      {"crash abort now", "usage: crash access-violation|abort|terminate|stack-overflow|abort-twice [thread]"},
      {"crash abort thread x", "usage: crash access-violation|abort|terminate|stack-overflow|abort-twice [thread]"},
      {"crash segfault", "unknown crash 'segfault'"},
      {"send", "usage: send <channel> <hex>"},
      {"send c", "usage: send <channel> <hex>"},
      {"send c 00 11", "usage: send <channel> <hex>"},
      {"send c 0", "invalid hex '0'"},
      {"send c zz", "invalid hex 'zz'"},
      {"call c", "usage: call <channel> <json>"},
      {"call c [1,", "invalid json: missing value at 3"},
      {"method c name", "usage: method <channel> <name> <json>"},
      {"method c name {", "invalid json: expected a string key at 1"},
  };
  // Both objects are new for each row, so a message left by an earlier row cannot satisfy a later
  // one.
  for (const auto& c : cases) {
    ScriptCommand command;
    std::string error;
    EXPECT_EQ(ParseScriptLine(c.line, &command, &error), ScriptLineResult::kError) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

TEST(DartScriptTest, SplitsLinesKeepingTheirNumbers) {
  EXPECT_EQ(SplitScriptLines(""), std::vector<std::string>{});
  EXPECT_EQ(SplitScriptLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  // The CR stays on the line, since removing it is the task of ParseScriptLine, and the final LF
  // opens no third line.
  EXPECT_EQ(SplitScriptLines("a\r\nb\n"), (std::vector<std::string>{"a\r", "b"}));
  // The literal is split because a hex escape takes as many hex digits as follow, and the 'a' of
  // "args" is one.
  EXPECT_EQ(SplitScriptLines("\xEF\xBB\xBF" "args\n"), std::vector<std::string>{"args"});
}

}  // namespace
}  // namespace flutter_standin
