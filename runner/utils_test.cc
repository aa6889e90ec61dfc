/*
 * Checks the UTF-8 conversion directly from a table of inputs, and the command-line splitting
 * through a child process, since a process's arguments are fixed when it starts. The child prints
 * its arguments as hex, so spaces, empty values and non-ASCII bytes survive the trip through its
 * output and can be decoded here.
 */
#include "runner/utils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace {

using kinly::test_support::ExecutableDirectory;
using kinly::test_support::RunChild;

struct ToUtf8Case {
  const char* label;
  std::wstring input;
  std::string expected;
};

TEST(ToUtf8Test, ConvertsValidTextAndRejectsInvalid) {
  const ToUtf8Case cases[] = {
      {"empty", L"", ""},
      {"ascii", L"kinly", "kinly"},
      {"two-byte", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {"three-byte", L"\u20ac", "\xe2\x82\xac"},
      {"surrogate pair", std::wstring{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {"lone high surrogate", std::wstring{L'a', 0xD800, L'b'}, ""},
      {"lone low surrogate at end", std::wstring{L'a', 0xDC00}, ""},
      {"reversed pair", std::wstring{0xDE00, 0xD83D}, ""},
  };
  for (const ToUtf8Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.input.c_str()), c.expected) << c.label;
  }
  EXPECT_EQ(ToUtf8(nullptr), "");
}

// Runs the probe with `arguments` appended to its command line and returns the
// UTF-8 arguments it saw after its own mode argument.
std::vector<std::string> ArgumentsSeenByChild(const std::wstring& arguments) {
  const std::wstring probe = ExecutableDirectory() + L"\\runner_test_probe.exe";
  const kinly::test_support::ChildResult result = RunChild(L"\"" + probe + L"\" args " + arguments);
  // Checks here do not stop the function: the fatal ASSERT forms need a void return type.
  EXPECT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u) << result.errors;
  std::istringstream lines(result.output);
  std::string word;
  size_t count = 0;
  // The count includes the mode argument, so a command line of a "b c" reports 3.
  lines >> word >> count;
  EXPECT_EQ(word, "count");
  std::vector<std::string> seen;
  while (lines >> word) {
    if (word != "arg") break;
    std::string hex;
    lines >> hex;
    std::string bytes;
    if (hex != "-") {
      // Two hex digits make one byte: "c3a9" becomes c3 and a9.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    }
    seen.push_back(bytes);
  }
  EXPECT_EQ(seen.size(), count);
  // The probe's own mode argument comes first.
  EXPECT_FALSE(seen.empty());
  // The check above does not return, and front() on an empty vector is undefined.
  if (!seen.empty()) {
    EXPECT_EQ(seen.front(), "args");
    seen.erase(seen.begin());
  }
  return seen;
}

TEST(CommandLineArgumentsUtf8Test, SkipsProgramNameAndKeepsEveryArgument) {
  struct Case {
    const wchar_t* label;
    std::wstring command_line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {L"none", L"", {}},
      {L"plain and quoted", L"a \"b c\"", {"a", "b c"}},
      {L"empty quoted", L"a \"b c\" \"\"", {"a", "b c", ""}},
      {L"non-ASCII", L"\u00e9t\u00e9 \u65e5\u672c", {"\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}},
      {L"lone surrogate keeps its place",
       std::wstring(L"x ") + std::wstring{L'y', 0xD800} + L" z",
       {"x", "", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label);
    // An argument with a lone surrogate arrives as "-" and decodes to an empty string, so x, the
    // bad argument and z still give three entries.
    EXPECT_EQ(ArgumentsSeenByChild(c.command_line), c.expected);
  }
}

}  // namespace
