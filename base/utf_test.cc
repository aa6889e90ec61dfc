/*
 * Checks the conversions against two tables: one pairs UTF-16 input with the UTF-8 it must give,
 * the other pairs ill-formed UTF-8 with the UTF-16 left after replacement. Each test walks a table
 * and compares both the returned flag and the output text. The tables are shared, so one new row
 * can reach several tests, including the Windows comparison with the system converter.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace std::string_literals;

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
  // When this is false, `utf8` holds the text after replacement, so the row works in one direction
  // only and the tests that read `utf8` as input skip it.
  bool well_formed;
};

const Utf16Case kUtf16Cases[] = {
    {"empty", u"", "", true},
    {"ascii", u"abc", "abc", true},
    {"embedded NULs", u"a\0b\0"s, "a\0b\0"s, true},
    {"two-byte range", u"\u0080\u00e9\u07ff", "\xC2\x80\xC3\xA9\xDF\xBF", true},
    {"three-byte range", u"\u0800\u20ac\uffff", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", true},
    {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
    {"highest code point", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", true},
    {"lone high surrogate", {u'a', 0xD800, u'b'}, "a\xEF\xBF\xBD" "b", false},
    {"lone high surrogate at the end", {u'a', 0xDBFF}, "a\xEF\xBF\xBD", false},
    {"lone low surrogate", {0xDC00, u'x'}, "\xEF\xBF\xBDx", false},
    {"pair in the wrong order", {0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    {"two high surrogates then a low one", {0xD800, 0xD83D, 0xDE00},
     "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
    {"lone surrogate next to a NUL", {0xD800, 0, u'z'}, "\xEF\xBF\xBD\0z"s, false},
};

TEST(Utf16ToUtf8Test, ConvertsAndReplacesUnpairedSurrogates) {
  for (const Utf16Case& c : kUtf16Cases) {
    // Old content shows that the output is replaced, not appended to, even for empty input.
    std::string out = "stale";
    EXPECT_EQ(kinly::ToUtf8(c.utf16, &out), c.well_formed) << c.name;
    EXPECT_EQ(out, c.utf8) << c.name;
  }
}

TEST(Utf8ToUtf16Test, WellFormedTextRoundTrips) {
  for (const Utf16Case& c : kUtf16Cases) {
    if (!c.well_formed) continue;
    std::u16string out = u"stale";
    EXPECT_TRUE(kinly::FromUtf8(c.utf8, &out)) << c.name;
    EXPECT_EQ(out, c.utf16) << c.name;
  }
}

// Ill-formed UTF-8: each maximal ill-formed subpart is one U+FFFD.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// The number of U+FFFD depends on how far a sequence could still be valid. E2 82 is a correct
// beginning, so it counts once; after E0 only A0 to BF may follow, so in E0 80 AF each byte counts
// alone.
const Utf8Case kIllFormedUtf8[] = {
    {"byte that never starts a sequence", "a\xFF" "b", u"a\ufffdb"},
    {"stray continuation byte", "\x80x", u"\ufffdx"},
    {"truncated two-byte sequence", "\xC3", u"\ufffd"},
    {"truncated three-byte sequence", "\xE2\x82z", u"\ufffdz"},
    {"truncated four-byte sequence", "\xF0\x9F\x98x", u"\ufffdx"},
    {"overlong two-byte form", "\xC0\xAF", u"\ufffd\ufffd"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\ufffd\ufffd\ufffd"},
    {"encoded surrogate", "\xED\xA0\x80x", u"\ufffd\ufffd\ufffdx"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    {"ill-formed part before a NUL", "\xC3\0x"s, u"\ufffd\0x"s},
};

TEST(Utf8ToUtf16Test, ReplacesEachMaximalIllFormedSubpart) {
  for (const Utf8Case& c : kIllFormedUtf8) {
    std::u16string out;
    EXPECT_FALSE(kinly::FromUtf8(c.utf8, &out)) << c.name;
    EXPECT_EQ(out, c.utf16) << c.name;
  }
  // U+FFFD itself is well formed.
  std::u16string out;
  EXPECT_TRUE(kinly::FromUtf8("\xEF\xBF\xBD", &out));
  EXPECT_EQ(out, u"\ufffd");
}

TEST(Utf8ToUtf8Test, KeepsWellFormedTextAndReplacesTheRest) {
  for (const Utf16Case& c : kUtf16Cases) {
    if (!c.well_formed) continue;
    std::string out;
    EXPECT_TRUE(kinly::FromUtf8(c.utf8, &out)) << c.name;
    EXPECT_EQ(out, c.utf8) << c.name;
  }
  for (const Utf8Case& c : kIllFormedUtf8) {
    std::string expected;
    // The expected UTF-8 is derived from the table's UTF-16, so a failure here would leave nothing
    // to compare with.
    ASSERT_TRUE(kinly::ToUtf8(c.utf16, &expected)) << c.name;
    std::string out;
    EXPECT_FALSE(kinly::FromUtf8(c.utf8, &out)) << c.name;
    EXPECT_EQ(out, expected) << c.name;
    // The same through the UTF-8 overload of ToUtf8.
    EXPECT_FALSE(kinly::ToUtf8(std::string_view(c.utf8), &out)) << c.name;
    EXPECT_EQ(out, expected) << c.name;
  }
}

#if defined(_WIN32)
// On Windows `wchar_t` text takes the same road, and what the system's strict
// converter refuses is exactly what is reported as ill formed here.
TEST(WindowsTextTest, WideTextMatchesUtf16AndTheSystemsStrictConverter) {
  for (const Utf16Case& c : kUtf16Cases) {
    const std::wstring wide(c.utf16.begin(), c.utf16.end());
    std::string out;
    EXPECT_EQ(kinly::ToUtf8(wide, &out), c.well_formed) << c.name;
    EXPECT_EQ(out, c.utf8) << c.name;
    // The system call fails on a length of 0, which would look like refused text.
    if (wide.empty()) continue;
    const int system_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                                static_cast<int>(wide.size()), nullptr, 0,
                                                nullptr, nullptr);
    EXPECT_EQ(system_size > 0, c.well_formed) << c.name;
  }
  for (const Utf8Case& c : kIllFormedUtf8) {
    std::wstring out;
    EXPECT_FALSE(kinly::FromUtf8(c.utf8, &out)) << c.name;
    EXPECT_EQ(out, std::wstring(c.utf16.begin(), c.utf16.end())) << c.name;
    // A null buffer of size 0 asks only for the needed size, so 0 here means refusal.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(),
                                  static_cast<int>(c.utf8.size()), nullptr, 0),
              0)
        << c.name;
  }
}
#endif

}  // namespace
