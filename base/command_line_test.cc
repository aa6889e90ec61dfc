/*
 * Runs each whole command line in a table through the splitter and compares the full list of UTF-8
 * arguments, so a missing, extra or reordered argument fails as well as a wrong one.
 */
#include "base/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CommandLineCase {
  const char* name;
  std::wstring command_line;
  std::vector<std::string> arguments;
};

// In the odd-backslashes row the line holds three backslashes before a quote: they give one
// backslash and a literal quote, the quoted part stays open, and the space is kept. Surrogates are
// listed as code units because a universal character name cannot stand for one.
const CommandLineCase kCases[] = {
    {"empty line", L"", {}},
    {"program name only", L"kinly.exe", {}},
    {"program name with spaces, quoted", L"\"C:\\Program Files\\kinly.exe\"", {}},
    {"plain arguments", L"kinly.exe a b", {"a", "b"}},
    {"spaces and tabs between", L"kinly.exe  a\t\tb ", {"a", "b"}},
    {"quoted argument", L"kinly.exe a \"b c\"", {"a", "b c"}},
    {"quotes inside an argument", L"kinly.exe x\"y z\"w", {"xy zw"}},
    {"empty quoted argument", L"kinly.exe a \"b c\" \"\"", {"a", "b c", ""}},
    {"backslashes without a quote stay", L"kinly.exe C:\\dir\\\\file", {"C:\\dir\\\\file"}},
    {"escaped quote", L"kinly.exe \\\"a", {"\"a"}},
    {"even backslashes before a quote", L"kinly.exe \"a\\\\\" b", {"a\\", "b"}},
    {"odd backslashes before a quote", L"kinly.exe \"a\\\\\\\" b\"", {"a\\\" b"}},
    {"non-ASCII", L"kinly.exe \u00e9t\u00e9 \u65e5\u672c", {"\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}},
    {"character outside the BMP", std::wstring(L"kinly.exe ") + std::wstring{0xD83D, 0xDE00},
     {"\xf0\x9f\x98\x80"}},
    {"lone surrogate keeps its place", std::wstring(L"kinly.exe x ") + std::wstring{L'y', 0xD800} + L" z",
     {"x", "", "z"}},
};

TEST(CommandLineArgumentsUtf8Test, SplitsQuotesAndConvertsEachArgument) {
  for (const CommandLineCase& c : kCases) {
    // A failed row is reported by name and the later rows still run.
    EXPECT_EQ(kinly::CommandLineArgumentsUtf8(c.command_line), c.arguments) << c.name;
  }
}

}  // namespace
