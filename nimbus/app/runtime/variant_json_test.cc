/*
 * Checks the conversion between Variant trees and JSON text in both directions. Tables of values
 * and expected texts fix the exact compact and pretty output, the escaping of strings and the
 * refusal of blobs and unusable map keys, and a round trip ties the writer to the parser. Where
 * log output matters, a TestLogCapture is constructed before the conversion and its lines are
 * compared afterwards; it replaces the process-wide callback, so its scope decides which messages
 * it sees.
 */
#include "nimbus/app/runtime/variant_json.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "flatbuffers/util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/runtime/test_log_capture.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = TestLogCapture::Line;
using V = Variant;
using Map = std::map<Variant, Variant>;
using Vec = std::vector<Variant>;

const uint8_t kBytes[] = {1, 2};

TEST(VariantJsonTest, WritesCompactJson) {
  const double inf = std::numeric_limits<double>::infinity();
  // Double values are written with up to 17 significant digits, hence the long text for 0.1, while
  // 2.0 loses its point and becomes "2". Double map keys take another path with a fixed number of
  // decimals: 0.5 as a key is "0.5000000000000000", but as a value it would be "0.5".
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
  for (const auto& c : cases) {
    EXPECT_EQ(JsonFromVariant(c.value), c.json);
    // The overload without the flag must give the same text as an explicit false.
    EXPECT_EQ(JsonFromVariant(c.value, false), c.json);
  }
  EXPECT_EQ(JsonFromVariantMap(Map{{"b", 2}, {"a", 1}}), "{\"a\":1,\"b\":2}");
  EXPECT_EQ(JsonFromVariantVector(Vec{1.5, "x"}), "[1.5,\"x\"]");
}

TEST(VariantJsonTest, EscapesStrings) {
  struct {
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
    EXPECT_EQ(JsonFromVariant(Variant::MutableStringFromStdString(c.text)), c.json);
    // Keys go through the same escaper.
    EXPECT_EQ(JsonFromVariant(V(Map{{V(c.text), 1}})), std::string("{") + c.json + ":1}");
  }
}

// Every byte value at every position of texts of several lengths (the writer
// tests eight bytes at a time): the same text as the full escaper's.
TEST(VariantJsonTest, EscapesEveryByteAtEveryPosition) {
  // Lengths 1 and 7 use only the writer's byte loop, 8 is exactly one word, and 9 and 17 leave one
  // byte over after one and two words.
  for (size_t length : {1, 7, 8, 9, 17}) {
    for (size_t position = 0; position < length; ++position) {
      // Starts at 1 because a zero byte would end the text for the writer, while the escaper below
      // is given the full size.
      for (int byte = 1; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[position] = static_cast<char>(byte);
        std::string expected;
        // The two flags must match those the writer passes. The escaper appends to its output, so
        // `expected` has to be a new string in each round.
        ASSERT_TRUE(flatbuffers::EscapeString(text.c_str(), text.size(), &expected, true, false));
        ASSERT_EQ(JsonFromVariant(Variant::MutableStringFromStdString(text)), expected)
            << "byte " << byte << " at " << position << " of " << length;
      }
    }
  }
}

// The line break before a closing bracket is written even when the container is empty. Each level
// indents by two spaces, so the 1 inside "a", at depth 2, has four.
TEST(VariantJsonTest, WritesPrettyJson) {
  EXPECT_EQ(JsonFromVariant(V::EmptyMap(), true), "{\n}");
  EXPECT_EQ(JsonFromVariant(V::EmptyVector(), true), "[\n]");
  EXPECT_EQ(JsonFromVariant(V(7), true), "7");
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

// The writer stops at the first value it cannot write, so a vector with two blobs still logs one
// error, and the text built so far is dropped. Int64 1 and the string "1" are distinct keys in the
// map but give the same JSON key, which is refused.
TEST(VariantJsonTest, UnwritableValuesGiveEmptyTextAndOneError) {
  const Line kBlob{kLogLevelError, "Variants containing blobs are not supported."};
  const Line kKey{kLogLevelError, "Variants of non-fundamental types may not be used as map keys."};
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
      // A new capture for each run, so that the single expected line cannot come from an earlier
      // case.
      TestLogCapture log;
      EXPECT_EQ(JsonFromVariant(c.value, pretty), "") << c.name;
      EXPECT_THAT(log.lines(), ElementsAre(c.line)) << c.name;
    }
  }
  // One capture spans both calls, so the lines must also appear in call order.
  TestLogCapture log;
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
  EXPECT_EQ(v, expected);
  // Strings and keys are owned copies, even short ones.
  ASSERT_TRUE(v.is_map());
  const Variant& list = v.map().at(V("list"));
  EXPECT_EQ(list.vector()[0].type(), V::kInternalTypeInt64);
  EXPECT_EQ(list.vector()[2].type(), V::kInternalTypeDouble);
  EXPECT_EQ(list.vector()[3].type(), V::kInternalTypeMutableString);
  for (const auto& entry : v.map()) EXPECT_EQ(entry.first.type(), V::kInternalTypeMutableString);

  EXPECT_EQ(VariantFromJson("true"), V(true));
  EXPECT_EQ(VariantFromJson("-7"), V(-7));
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(VariantFromJson("nan").double_value()));
  EXPECT_EQ(VariantFromJson("-inf"), V(-std::numeric_limits<double>::infinity()));
}

// A null result alone does not tell bad input from the JSON text null. The null pointer returns
// before a parser exists; a repeated key is refused like a syntax error.
TEST(VariantJsonTest, UnreadableJsonIsNullWithoutALogLine) {
  TestLogCapture log;
  const char* const bad[] = {
      nullptr, "", "{", "[1,", "{\"a\" 1}", "tru", "\"unterminated", "{\"k\": 1, \"k\": 2}",
  };
  for (const char* text : bad) {
    EXPECT_TRUE(VariantFromJson(text).is_null()) << (text ? text : "(null)");
  }
  // Nesting is bounded by the parser.
  EXPECT_TRUE(VariantFromJson((std::string(1000, '[') + std::string(1000, ']')).c_str()).is_null());
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Seventeen significant digits are enough to restore a double exactly. The doubles here all keep a
// point or an exponent in their text; a whole one such as 2.0 would be written as "2" and come
// back as Int64.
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
    // Empty text is how the writer reports failure, so stop before parsing it.
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(VariantFromJson(json.c_str()), tree) << json;
  }
}

}  // namespace
}  // namespace nimbus
