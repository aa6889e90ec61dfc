/*
 * Pins how ParseJson and ToJson map between JSON text and EncodableValue, down to integer widths,
 * error messages with their byte offsets and the exact text written. Accepted texts go through the
 * Parse helper, which fails the running test when reading fails; rejected texts call ParseJson
 * directly so that the message and the cleared value can be checked. The writing test closes the
 * loop: each table value is written and, except for Infinity, read back and compared. The tests
 * share no state, so their order does not matter.
 */
#include "flutter/engine/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flutter/engine/script_codec.h"

namespace flutter_standin {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Reads text that must be valid. The check is EXPECT_TRUE because gtest's ASSERT macros need a
// function that returns void; after a failure the test therefore goes on with whatever ParseJson
// left in `value`.
EncodableValue Parse(const std::string& text) {
  EncodableValue value;
  std::string error;
  EXPECT_TRUE(ParseJson(text, &value, &error)) << text << ": " << error;
  return value;
}

TEST(JsonTest, ReadsEachKindIntoItsValueType) {
  EXPECT_TRUE(Parse("null").IsNull());
  EXPECT_EQ(Parse(" true "), EncodableValue(true));
  EXPECT_EQ(Parse("false"), EncodableValue(false));
  // Integers: int32 while they fit, int64 beyond, both ends included.
  EXPECT_EQ(Parse("0"), EncodableValue(int32_t{0}));
  EXPECT_EQ(Parse("-2147483648"), EncodableValue(std::numeric_limits<int32_t>::min()));
  EXPECT_EQ(Parse("2147483647"), EncodableValue(std::numeric_limits<int32_t>::max()));
  // One above the int32_t maximum of 2147483647, so this is the smallest positive integer that
  // becomes an int64_t.
  EXPECT_EQ(Parse("2147483648"), EncodableValue(int64_t{2147483648LL}));
  EXPECT_EQ(Parse("-9223372036854775808"), EncodableValue(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(Parse("9223372036854775807"), EncodableValue(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(Parse("1.5"), EncodableValue(1.5));
  // An exponent alone makes the number a double, even when the result is whole: 100.0, not the
  // integer 100.
  EXPECT_EQ(Parse("1e2"), EncodableValue(100.0));
  EXPECT_EQ(Parse("-0.0"), EncodableValue(-0.0));
  // The raw literal hands the backslashes to the parser untouched. The escape 00e9 becomes the two
  // bytes c3 a9; the surrogates d83d and de00 combine as 0x10000 + (0x3d << 10) + 0x200 = 0x1f600,
  // which is f0 9f 98 80 in UTF-8.
  EXPECT_EQ(Parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"),
            EncodableValue(std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80")));
  EXPECT_EQ(Parse("[1,[],{}]"),
            EncodableValue(EncodableList{EncodableValue(1), EncodableValue(EncodableList{}),
                                         EncodableValue(EncodableMap{})}));
  EXPECT_EQ(Parse(R"({"b":1,"a":[null]})"),
            EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(EncodableList{
                                                                  EncodableValue()})},
                                        {EncodableValue("b"), EncodableValue(1)}}));
}

TEST(JsonTest, ReadsReservedForms) {
  EXPECT_EQ(Parse(R"({"$uint8":[0,255]})"), EncodableValue(std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(Parse(R"({"$int32":[-1]})"), EncodableValue(std::vector<int32_t>{-1}));
  // The key decides the element type, not the size of the numbers: 1 would fit an int32_t but is
  // stored as int64_t beside 4294967296.
  EXPECT_EQ(Parse(R"({"$int64":[1,4294967296]})"),
            EncodableValue(std::vector<int64_t>{1, 4294967296LL}));
  // "$int64" with a single integer is an int64_t scalar, whatever its size.
  EXPECT_EQ(Parse(R"({"$int64":5})"), EncodableValue(int64_t{5}));
  EXPECT_EQ(Parse(R"({"$int64":4294967296})"), EncodableValue(int64_t{4294967296LL}));
  // A whole number is accepted in a floating-point list and becomes 1.0. The reverse, 1.5 in an
  // integer list, is an error.
  EXPECT_EQ(Parse(R"({"$float64":[1,0.5]})"), EncodableValue(std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(Parse(R"({"$float32":[0.5]})"), EncodableValue(std::vector<float>{0.5f}));
  EXPECT_EQ(Parse(R"({"$map":[[1,"x"]]})"),
            EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue("x")}}));
  // Either member order; the value keeps its type byte and inner value.
  for (const char* text : {R"({"$custom":129,"value":["n"]})", R"({"value":["n"],"$custom":129})"}) {
    const EncodableValue value = Parse(text);
    // `custom` points into `value`, which is why the parsed result is kept in a local. Each
    // ASSERT_NE ends the test before a null pointer could be read.
    const auto* custom = std::get_if<CustomEncodableValue>(&value);
    ASSERT_NE(custom, nullptr) << text;
    const auto* script_value = custom->get_if<ScriptCustomValue>();
    ASSERT_NE(script_value, nullptr) << text;
    EXPECT_EQ(script_value->type, 129);
    EXPECT_EQ(script_value->value, EncodableValue(EncodableList{EncodableValue("n")}));
  }
  // An unknown "$" key is an ordinary map key.
  EXPECT_EQ(Parse(R"({"$other":1})"),
            EncodableValue(EncodableMap{{EncodableValue("$other"), EncodableValue(1)}}));
}

TEST(JsonTest, RejectsWhatStrictJsonRejects) {
  // With kMaxJsonDepth at 64 this is 65 opening and 65 closing brackets, so depth is the only
  // thing wrong with it. Offsets 0 to 63 open the allowed levels; the bracket at 64 is refused.
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const struct {
    std::string text;
    // The whole message, offset included. Syntax errors give the place where the trouble was
    // noticed: in {"a":1,"a":2} the second key starts at 7. Integer range and reserved-form errors
    // give the start of the value, which is 0 in these cases.
    std::string reason;
  } cases[] = {
      {"", "missing value at 0"},
      {"nul", "invalid literal at 0"},
      {"01", "leading zero in number at 1"},
      {"1.", "invalid number at 2"},
      {"-", "invalid number at 1"},
      {"1e", "invalid number at 2"},
      {"9223372036854775808", "integer out of range at 0"},
      {"-9223372036854775809", "integer out of range at 0"},
      {"[1,]", "unexpected character at 3"},
      {"[1 2]", "expected ',' or ']' at 3"},
      {"{\"a\":1,}", "expected a string key at 7"},
      {"{\"a\" 1}", "expected ':' at 5"},
      {"{\"a\":1,\"a\":2}", "duplicate key at 7"},
      {"{a:1}", "expected a string key at 1"},
      {"\"abc", "unterminated string at 4"},
      {"\"a\tb\"", "control character in string at 2"},
      {"\"\\x\"", "invalid escape at 2"},
      {"\"\\u12\"", "short \\u escape at 3"},
      {"\"\\ud800\"", "lone high surrogate at 7"},
      {"\"\\udc00\"", "lone low surrogate at 7"},
      {"1 2", "unexpected text after the value at 2"},
      {"// c\n1", "unexpected character at 0"},
      {"'a'", "unexpected character at 0"},
      {"NaN", "unexpected character at 0"},
      {R"({"$custom":127,"value":1})", "\"$custom\" must be an integer from 128 to 255 at 0"},
      {R"({"$custom":128})", "\"$custom\" needs exactly the members \"$custom\" and \"value\" at 0"},
      {R"({"$custom":128,"value":1,"x":2})",
       "\"$custom\" needs exactly the members \"$custom\" and \"value\" at 0"},
      {R"({"$uint8":[256]})", "typed list element out of range at 0"},
      {R"({"$int32":[1.5]})", "typed list element is not an integer at 0"},
      {R"({"$float64":"x"})", "typed list needs an array at 0"},
      {R"({"$int32":5})", "typed list needs an array at 0"},
      {R"({"$int64":1.5})", "\"$int64\" needs an integer or an array at 0"},
      {R"({"$map":[[1]]})", "\"$map\" needs an array of [key, value] pairs at 0"},
      {R"({"$map":[[1,2],[1,3]]})", "duplicate key at 0"},
      {deep, "nested too deeply at " + std::to_string(kMaxJsonDepth)},
  };
  for (const auto& c : cases) {
    // Starts out non-null, so that the IsNull check below proves a failed ParseJson resets the
    // output.
    EncodableValue value(1);
    std::string error;
    EXPECT_FALSE(ParseJson(c.text, &value, &error)) << c.text;
    EXPECT_EQ(error, c.reason) << c.text;
    EXPECT_TRUE(value.IsNull()) << c.text;
  }
}

TEST(JsonTest, WritesCompactDeterministicText) {
  const struct {
    EncodableValue value;
    // The map built as b, a is expected as a, b because entries follow the map's order. A string
    // key starting with '$' forces the "$map" form, since {"$uint8":2} would be taken for a typed
    // list when read.
    std::string text;
  } cases[] = {
      {EncodableValue(), "null"},
      {EncodableValue(true), "true"},
      {EncodableValue(int32_t{-7}), "-7"},
      {EncodableValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {EncodableValue(int64_t{2147483648LL}), "2147483648"},
      // An int64_t that an int32_t could hold keeps its width in the text.
      {EncodableValue(int64_t{0}), R"({"$int64":0})"},
      {EncodableValue(int64_t{-2147483648LL}), R"({"$int64":-2147483648})"},
      {EncodableValue(int64_t{2147483647}), R"({"$int64":2147483647})"},
      {EncodableValue(1.0), "1.0"},
      {EncodableValue(0.1), "0.1"},
      {EncodableValue(-2.5e-8), "-2.5e-08"},
      {EncodableValue(1e300), "1e+300"},
      {EncodableValue(std::numeric_limits<double>::infinity()), "Infinity"},
      {EncodableValue(std::string("q\"\\\n\x01\xc3\xa9")), R"("q\"\\\n\u0001)" "\xc3\xa9\""},
      {EncodableValue(std::vector<uint8_t>{1, 2}), R"({"$uint8":[1,2]})"},
      {EncodableValue(std::vector<float>{0.5f}), R"({"$float32":[0.5]})"},
      {EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a")}), R"([1,"a"])"},
      {EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue(2)},
                                   {EncodableValue("a"), EncodableValue(1)}}),
       R"({"a":1,"b":2})"},
      {EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(2)}}), R"({"$map":[[1,2]]})"},
      {EncodableValue(EncodableMap{{EncodableValue("$uint8"), EncodableValue(2)}}),
       R"({"$map":[["$uint8",2]]})"},
      {EncodableValue(CustomEncodableValue(ScriptCustomValue{200, EncodableValue("x")})),
       R"({"$custom":200,"value":"x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToJson(c.value), c.text);
    if (c.text == "Infinity") continue;  // the one output that is not JSON
    // What is written reads back as the same value.
    const EncodableValue back = Parse(c.text);
    // A custom value is checked by writing it a second time and comparing texts, so the test does
    // not rely on == between custom values.
    if (std::holds_alternative<CustomEncodableValue>(c.value)) {
      EXPECT_EQ(ToJson(back), c.text);
    } else {
      // Equality covers the type as well as the number: a bare 0 would come back as int32_t and
      // differ from the int64_t 0 in the table.
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
  // NaN stays out of the table because it never equals itself and the reader rejects the bare
  // word, so only the written text can be checked.
  EXPECT_EQ(ToJson(EncodableValue(std::nan(""))), "NaN");
}

}  // namespace
}  // namespace flutter_standin
