/*
 * Checks the JSON writer against literal texts and the FlatBuffers escaper, and the JSON reader
 * against the FlatBuffers parser. The writer tests run tables of variants through compact or
 * pretty output and, for values that cannot be written, compare the captured log lines as well.
 * The reader tests rest on three helpers: ReadThroughParser gives the reference result,
 * SameVariant compares more strictly than operator==, and ExpectReadsLikeParser feeds one text to
 * both routes. The final test joins both halves by writing a tree and reading it back.
 */
#include "nimbus/variant/variant_json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "flatbuffers/util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/log_capture_test_support.h"
#include "nimbus/variant/variant_flexbuffers.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = test_support::TestLogCapture::Line;
using V = Variant;
using Map = std::map<Variant, Variant>;
using Vec = std::vector<Variant>;

// The content does not matter here, since a blob is refused whatever it holds.
const uint8_t kBytes[] = {1, 2};

// A double takes a different form as a value than as a key: 0.5 is written as 0.5 in a vector, but
// as the quoted text 0.5000000000000000 when it is a key, because keys go through ConvertToString.
// The row for 1e-7 shows the 17 digits at work: the nearest double prints as
// 9.9999999999999995e-08.
TEST(VariantJsonTest, WritesCompactJson) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    Variant value;
    const char* json;
  } cases[] = {
      {V(), "null"},
      {V(42), "42"},
      {V(INT64_MIN), "-9223372036854775808"},
      {V(0.1), "0.10000000000000001"},
      {V(2.0), "2"},
      {V(-0.5), "-0.5"},
      {V(1e21), "1e+21"},
      {V(1e-7), "9.9999999999999995e-08"},
      {V(123456789012.5), "123456789012.5"},
      {V(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {V(inf), "inf"},
      {V(-inf), "-inf"},
      {V(true), "true"},
      {V(false), "false"},
      {V("text"), "\"text\""},
      {V::EmptyVector(), "[]"},
      {V::EmptyMap(), "{}"},
      {V(Vec{1, "a", V(), V(Vec{})}), "[1,\"a\",null,[]]"},
      // Keys in map order, with no blanks between tokens.
      {V(Map{{"dates", V(Vec{"2024-01-01", "2024-01-02"})}, {"agent", "ua/1 x"}}),
       "{\"agent\":\"ua/1 x\",\"dates\":[\"2024-01-01\",\"2024-01-02\"]}"},
      // Keys are always quoted text; Int64 keys order numerically.
      {V(Map{{10, "ten"}, {2, "two"}, {true, "yes"}}), "{\"2\":\"two\",\"10\":\"ten\",\"true\":\"yes\"}"},
      {V(Map{{0.5, 1}}), "{\"0.5000000000000000\":1}"},
      // Keys of mixed types: numbers first, then text.
      {V(Map{{"b", 2}, {7, V(Vec{V(Map{{"x y", V()}})})}}),
       "{\"7\":[{\"x y\":null}],\"b\":2}"},
  };
  // The overload without a flag must give the same text as pretty_print set to false.
  for (const auto& c : cases) {
    EXPECT_EQ(JsonFromVariant(c.value), c.json);
    EXPECT_EQ(JsonFromVariant(c.value, false), c.json);
  }
  EXPECT_EQ(JsonFromVariantMap(Map{{"b", 2}, {"a", 1}}), "{\"a\":1,\"b\":2}");
  EXPECT_EQ(JsonFromVariantVector(Vec{1.5, "x"}), "[1.5,\"x\"]");
}

// Worked example for the surrogate pair: U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D,
// added to 0xD800 give D83D, and its lower ten bits, 0x200, added to 0xDC00 give DE00.
TEST(VariantJsonTest, EscapesStrings) {
  struct {
    // A std::string, not a C string, so that the last row can carry a zero byte in the middle; its
    // length of 8 counts that byte.
    std::string text;
    const char* json;
  } cases[] = {
      {"\t\xC3\xA9", "\"\\t\\u00E9\""},
      {"quote \" backslash \\ slash /", "\"quote \\\" backslash \\\\ slash /\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {"\x01\x1F\x7F", "\"\\u0001\\u001F\\u007F\""},
      {"\xE2\x82\xAC", "\"\\u20AC\""},
      {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},  // U+1F600 as a surrogate pair
      {"bad \xFF byte", "\"bad \\xFF byte\""},
      {"\xC3", "\"\\xC3\""},  // a cut-off sequence
      {std::string("cut\0here", 8), "\"cut\""},
  };
  for (const auto& c : cases) {
    // The value is forced to be a MutableString, while the key below is built from a std::string
    // and is a SmallString up to 15 characters, so the escaper meets both storage types.
    EXPECT_EQ(JsonFromVariant(Variant::MutableStringFromStdString(c.text)), c.json);
    // Keys go through the same escaper.
    EXPECT_EQ(JsonFromVariant(V(Map{{V(c.text), 1}})), std::string("{") + c.json + ":1}");
  }
}

// Every byte value at every position of texts of several lengths (the writer
// tests eight bytes at a time): the same text as the full escaper's.
TEST(VariantJsonTest, EscapesEveryByteAtEveryPosition) {
  // Lengths 1 and 7 stay below one block of eight, 8 fills it exactly, and 9 and 17 leave one byte
  // over after one and two blocks.
  for (size_t length : {1, 7, 8, 9, 17}) {
    for (size_t position = 0; position < length; ++position) {
      // Starts at 1 because the writer ends text at a zero byte, while the reference call below is
      // given the full size.
      for (int byte = 1; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[position] = static_cast<char>(byte);
        std::string expected;
        ASSERT_TRUE(flatbuffers::EscapeString(text.c_str(), text.size(), &expected, true, false));
        ASSERT_EQ(JsonFromVariant(Variant::MutableStringFromStdString(text)), expected)
            << "byte " << byte << " at " << position << " of " << length;
      }
    }
  }
}

// An empty container still breaks the line before its closing bracket, and a scalar at the top
// level gets no line break at all.
TEST(VariantJsonTest, WritesPrettyJson) {
  EXPECT_EQ(JsonFromVariant(V::EmptyMap(), true), "{\n}");
  EXPECT_EQ(JsonFromVariant(V::EmptyVector(), true), "[\n]");
  EXPECT_EQ(JsonFromVariant(V(7), true), "7");
  // Holds an empty map inside a vector inside a map, so the closing brackets appear at several
  // depths of indentation.
  const Variant tree = V(Map{{"a", V(Vec{1, V::EmptyMap()})}, {"b", V(Map{{"c", true}})}});
  EXPECT_EQ(JsonFromVariant(tree, true),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(JsonFromVariant(tree), "{\"a\":[1,{}],\"b\":{\"c\":true}}");
}

// Some rows hold two faults, such as a vector with two blobs or a map with two vector keys, and
// still expect a single line: writing has to stop at the first failure.
TEST(VariantJsonTest, UnwritableValuesGiveEmptyTextAndOneError) {
  const Line kBlob{kLogLevelError, "Variants containing blobs are not supported."};
  const Line kKey{kLogLevelError, "Variants of non-fundamental types may not be used as map keys."};
  // Keys can be distinct in the map and still collide as text: Int64 1 and the string "1" are two
  // map entries, but both would be written as "1".
  const Line kDuplicate{kLogLevelError, "Variant map keys must convert to distinct strings."};
  struct {
    const char* name;
    Variant value;
    Line line;
  } cases[] = {
      {"blob", V::FromStaticBlob(kBytes, 2), kBlob},
      {"vector holding a blob", V(Vec{1, V::FromMutableBlob(kBytes, 2), V::FromMutableBlob(kBytes, 2)}), kBlob},
      {"deep blob", V(Map{{"a", V(Vec{V(Map{{"b", V::FromStaticBlob(kBytes, 1)}})})}}), kBlob},
      {"map keyed by a vector", V(Map{{V(Vec{1}), 1}, {V(Vec{2}), 2}}), kKey},
      {"map keyed by null", V(Map{{V(), 1}}), kKey},
      {"map keyed by a map", V(Map{{V::EmptyMap(), 1}}), kKey},
      {"map keyed by a blob", V(Map{{V::FromStaticBlob(kBytes, 2), 1}}), kKey},
      {"keys with the same text", V(Map{{1, "number"}, {"1", "text"}}), kDuplicate},
      {"bool and text keys", V(Map{{true, 1}, {"true", 2}}), kDuplicate},
  };
  for (const auto& c : cases) {
    for (bool pretty : {false, true}) {
      // A new capture for each call, so that lines from an earlier row cannot satisfy or spoil
      // this comparison.
      test_support::TestLogCapture log;
      EXPECT_EQ(JsonFromVariant(c.value, pretty), "") << c.name;
      EXPECT_THAT(log.lines(), ElementsAre(c.line)) << c.name;
    }
  }
  // One capture spans both calls below, so their lines add up in call order: first the key error,
  // then the blob error.
  test_support::TestLogCapture log;
  EXPECT_EQ(JsonFromVariantMap(Map{{V::EmptyVector(), 1}}), "");
  EXPECT_EQ(JsonFromVariantVector(Vec{V::FromStaticBlob(kBytes, 2)}), "");
  EXPECT_THAT(log.lines(), ElementsAre(kKey, kBlob));
}

TEST(VariantJsonTest, ReadsJson) {
  const Variant v = VariantFromJson(
      "{\"list\": [1, -2, 2.5, \"a\", true, false, null, {}], \"\\u00E9\": {\"n\": 1e3}}");
  const Variant expected = V(Map{
      {"list", V(Vec{1, -2, 2.5, "a", true, false, V(), V::EmptyMap()})},
      {"\xC3\xA9", V(Map{{"n", 1000.0}})},
  });
  // This compares values only, and operator== treats the string types as equal, so the storage
  // types are checked separately below. Int64 and Double are never equal, which is why 1e3 is
  // expected as 1000.0 and not as 1000.
  EXPECT_EQ(v, expected);
  // Strings and keys are owned copies, even short ones.
  ASSERT_TRUE(v.is_map());
  // The lookup uses a StaticString and still finds the MutableString key, since string types with
  // the same text are one map key.
  const Variant& list = v.map().at(V("list"));
  EXPECT_EQ(list.vector()[0].type(), V::kInternalTypeInt64);
  EXPECT_EQ(list.vector()[2].type(), V::kInternalTypeDouble);
  EXPECT_EQ(list.vector()[3].type(), V::kInternalTypeMutableString);
  for (const auto& entry : v.map()) EXPECT_EQ(entry.first.type(), V::kInternalTypeMutableString);

  EXPECT_EQ(VariantFromJson("true"), V(true));
  EXPECT_EQ(VariantFromJson("-7"), V(-7));
  EXPECT_TRUE(std::isnan(VariantFromJson("nan").double_value()));
  EXPECT_EQ(VariantFromJson("-inf"), V(-std::numeric_limits<double>::infinity()));
  // Numbers beyond the int64 range convert to an integer by saturating.
  EXPECT_EQ(VariantFromJson("1e300").ConvertToInt64(), V(INT64_MAX));
  EXPECT_EQ(VariantFromJson("-1e300").ConvertToInt64(), V(INT64_MIN));
  EXPECT_EQ(VariantFromJson("nan").ConvertToInt64(), V(0));
}

TEST(VariantJsonTest, UnreadableJsonIsNullWithoutALogLine) {
  // Created before the first read and checked after the last one, so a line logged by any read in
  // between fails the test.
  test_support::TestLogCapture log;
  const char* const bad[] = {
      nullptr, "", "{", "[1,", "{\"a\" 1}", "tru", "\"unterminated", "{\"k\": 1, \"k\": 2}",
  };
  for (const char* text : bad) {
    // A null pointer cannot be streamed as text, so the message substitutes a word for it.
    EXPECT_TRUE(VariantFromJson(text).is_null()) << (text ? text : "(null)");
  }
  // Nesting is bounded by the parser.
  EXPECT_TRUE(VariantFromJson((std::string(1000, '[') + std::string(1000, ']')).c_str()).is_null());
  EXPECT_THAT(log.lines(), IsEmpty());
}

// What reading gave before plain JSON was read directly: the FlatBuffers
// parser into FlexBuffers, then the FlexBuffers conversion.
Variant ReadThroughParser(const char* text) {
  flatbuffers::Parser parser;
  // The flag makes the builder store repeated key texts once, which changes the size of the buffer
  // but not the values read from it.
  flexbuffers::Builder builder(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  // A failed parse gives Null, the same as VariantFromJson. The text null gives Null too, so
  // comparing results does not tell a refusal from a null that was read.
  if (!parser.ParseFlexBuffer(text, nullptr, &builder)) return Variant();
  // The root only refers to the builder's buffer, so the conversion has to happen while the
  // builder still exists.
  return VariantFromFlexbuffer(flexbuffers::GetRoot(builder.GetBuffer()));
}

// Same type at every level and the same values (doubles bit for bit).
bool SameVariant(const Variant& a, const Variant& b) {
  // Needed before the values are compared, because operator== would accept a SmallString in place
  // of a MutableString.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case V::kInternalTypeDouble: {
      const double x = a.double_value();
      const double y = b.double_value();
      // Comparing bytes separates -0.0 from 0.0, which operator== on variants treats as equal.
      return std::memcmp(&x, &y, sizeof(x)) == 0;
    }
    case V::kInternalTypeVector: {
      // Equal sizes must be established first, since the loop indexes both vectors with the bounds
      // of one.
      if (a.vector().size() != b.vector().size()) return false;
      for (size_t i = 0; i < a.vector().size(); ++i) {
        if (!SameVariant(a.vector()[i], b.vector()[i])) return false;
      }
      return true;
    }
    case V::kInternalTypeMap: {
      if (a.map().size() != b.map().size()) return false;
      // Both maps are walked in step in key order. Only the first iterator is tested for the end,
      // which is enough because the sizes are equal.
      for (auto i = a.map().begin(), j = b.map().begin(); i != a.map().end(); ++i, ++j) {
        if (!SameVariant(i->first, j->first) || !SameVariant(i->second, j->second)) return false;
      }
      return true;
    }
    case V::kInternalTypeStaticString:
    case V::kInternalTypeMutableString:
    case V::kInternalTypeSmallString:
      return std::string(a.string_value()) == b.string_value();
    default:
      // Null, Bool and Int64 have one representation per value, so operator== is exact for them.
      return a == b;
  }
}

// Uses EXPECT, so one differing text does not hide the others. The text is passed as a C string
// and would end at an embedded zero byte.
void ExpectReadsLikeParser(const std::string& text) {
  const Variant expected = ReadThroughParser(text.c_str());
  const Variant actual = VariantFromJson(text.c_str());
  EXPECT_TRUE(SameVariant(actual, expected))
      << testing::PrintToString(text) << " gives " << JsonFromVariant(actual) << " instead of "
      << JsonFromVariant(expected);
}

// Plain JSON is read directly, everything else by the parser: both give the
// same variant, and the direct reader hands over whatever it is unsure of.
TEST(VariantJsonTest, ReadsExactlyWhatTheParserReads) {
  // Rows carry no expected value: the parser's answer is the expectation, including for texts it
  // refuses. A new case therefore needs only its text.
  const std::string cases[] = {
      "7", "-7", "0", "-0", "-0.0", "0.5", "1e3", "1E3", "1e+3", "2.5e-3", "-1.25E-2",
      "123456789012345678", "-123456789012345678", "1234567890123456789",
      "-9223372036854775808", "9223372036854775807", "99999999999999999999",
      "0.1", "0.30000000000000004", "1e308", "1e400", "1e-400", "4.9e-324", "01", "00",
      "1.", ".5", "+1", "1e", "1e+", "0x10", "-", "--1", "1x", "1.5.2", "nan", "-nan", "inf",
      "-inf", "+inf", "infinity", "true", "false", "null", "tru", "truex", "nul", "nullx",
      "true false", "[true,false,null]", "  [ 1 , 2 ]  ", "\t{\r\n\"a\" :\n1}\n", "[]", "{}",
      "[1,]", "{\"a\":1,}", "[,1]", "{,}", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{a:1}",
      "{'a':1}", "['x']", "// note\n1", "/* note */ 1", "1 // note", "[1] x", "1 2", "{} {}",
      "\"\"", "\"text\"", "\"a\\\"b\"", "\"a\\\\b\"", "\"a\\/b\"", "\"\\b\\f\\n\\r\\t\"",
      "\"\\'\"", "\"\\x41\"", "\"\\u0041\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"",
      "\"\\q\"", "\"tab\there\"", "\"line\nbreak\"", "\"\xC3\xA9\"", "\"\xFF\"", "\"\x7F\"",
      "\"unterminated", "\"a\" \"b\"", "{\"k\": 1, \"k\": 2}", "{\"b\":1,\"a\":2,\"c\":[{}]}",
      "{\"\":0}", "{\"a\":{\"a\":{\"a\":null}}}", "[\"2024-01-01\",\"core/1.2 dart/3.1\"]",
      "{\"heartbeats\":[{\"agent\":\"x\",\"dates\":[\"d\"]}],\"version\":\"2\"}", "", " ",
  };
  for (const std::string& text : cases) ExpectReadsLikeParser(text);
  // Wherever the parser starts to refuse deep nesting, the direct reader has to refuse as well,
  // for arrays and for objects.
  for (int depth : {1, 31, 32, 33, 63, 64, 65, 100}) {
    ExpectReadsLikeParser(std::string(depth, '[') + std::string(depth, ']'));
    std::string maps;
    // For depth 2 this builds {"k":{"k":1}}.
    for (int i = 0; i < depth; ++i) maps += "{\"k\":";
    maps += "1" + std::string(depth, '}');
    ExpectReadsLikeParser(maps);
  }
}

// Every truncation of a document, and many one-character changes and
// insertions at every position.
TEST(VariantJsonTest, ReadsChangedDocumentsLikeTheParser) {
  const std::string document =
      "{\"a\":[1,-2.5e3,true,false,null,\"x\\ty\"],\"b\":{\"c\":\"2024-01-01\",\"d\":[]},"
      " \"e\" : 0.125 , \"f\":[{},[\"\\\"q\\\"\"]]}";
  // Runs from the empty text up to and including the whole document.
  for (size_t length = 0; length <= document.size(); ++length) {
    ExpectReadsLikeParser(document.substr(0, length));
  }
  // Structural characters, parts of numbers, literals and escapes, a control character, and a byte
  // that is not valid UTF-8 on its own.
  const char kChanges[] = {'"', '\\', ',', ':', '[', ']', '{', '}', ' ', '\n', '0', '1', '-',
                           '+', '.', 'e', 'n', 't', 'x', 'u', '/', '\'', '\x01', '\x80'};
  for (size_t i = 0; i < document.size(); ++i) {
    for (char c : kChanges) {
      std::string changed = document;
      changed[i] = c;
      ExpectReadsLikeParser(changed);
      std::string longer = document;
      // Inserts in front of position i, so a character added after the end of the document is not
      // among the cases.
      longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(i), c);
      ExpectReadsLikeParser(longer);
    }
  }
}

TEST(VariantJsonTest, WrittenJsonReadsBack) {
  const Variant tree = V(Map{
      {"heartbeats", V(Vec{V(Map{{"agent", "ua \"quoted\"\ttab \xE2\x82\xAC"},
                                 {"dates", V(Vec{"2024-01-01", "2024-12-31"})}})})},
      {"numbers", V(Vec{0, -1, INT64_MAX, 0.25, -1e-300, 6.02214076e23})},
      {"flags", V(Vec{true, false, V()})},
      {"nested", V(Map{{"empty map", V::EmptyMap()}, {"empty vector", V::EmptyVector()}})},
  });
  for (bool pretty : {false, true}) {
    const std::string json = JsonFromVariant(tree, pretty);
    // Empty text means that writing failed, so there would be nothing to read back.
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(VariantFromJson(json.c_str()), tree) << json;
  }
}

}  // namespace
}  // namespace nimbus
