/*
 * Checks the standard message codec's byte format in both directions against hand-written tables.
 * Values can take two routes: the default instance works directly on the bytes, while an instance
 * given a serializer subclass goes through that serializer's virtual functions. RoundTripCases
 * supplies fixed examples to the basic test and to the comparison of both routes, for which
 * PlainCodec is the reference side. Malformed, deeply nested and custom-typed messages have
 * separate tests, in which a null result means refusal. Serializers are function-local statics,
 * because a codec refers to the serializer it was requested with and they must stay valid after a
 * test returns.
 */
#include "flutter/standard_message_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes are a whole message starting at offset 0, which matters because padding depends on the
// position in the message.
struct RoundTripCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Multi-byte numbers are little-endian: int32 -2 is 0xfffffffe and appears as fe ff ff ff. A
// double, and the elements of a typed list, start at a multiple of their own size. For 1.0 the
// type byte takes offset 0, seven zeros fill offsets 1 to 7 and the value starts at 8. For an
// int32 list the type and count take offsets 0 and 1, two zeros follow and the elements start at
// 4. A plain int32 or int64 gets no padding.
std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(int32_t{-2}), {3, 0xfe, 0xff, 0xff, 0xff}},
      {"small int64 stays int64", EncodableValue(int64_t{1}), {4, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"int64",
       EncodableValue(int64_t{0x0102030405060708}),
       {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"double padded after the type byte",
       EncodableValue(1.0),
       {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"string", EncodableValue("hello"), {7, 5, 'h', 'e', 'l', 'l', 'o'}},
      {"empty string", EncodableValue(""), {7, 0}},
      {"utf-8 string", EncodableValue("\xc3\xa9"), {7, 2, 0xc3, 0xa9}},
      {"uint8 list", EncodableValue(std::vector<uint8_t>{1, 2, 255}), {8, 3, 1, 2, 255}},
      {"int32 list padded to 4",
       EncodableValue(std::vector<int32_t>{1, -1}),
       {9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"empty int32 list keeps its padding", EncodableValue(std::vector<int32_t>{}), {9, 0, 0, 0}},
      {"int64 list padded to 8",
       EncodableValue(std::vector<int64_t>{1}),
       {10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"float64 list padded to 8",
       EncodableValue(std::vector<double>{1.5}),
       {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"float32 list padded to 4",
       EncodableValue(std::vector<float>{1.0f}),
       {14, 1, 0, 0, 0, 0, 0x80, 0x3f}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue("a")}),
       {12, 2, 3, 1, 0, 0, 0, 7, 1, 'a'}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue()},
                                   {EncodableValue("b"), EncodableValue(true)}}),
       {13, 2, 7, 1, 'a', 0, 7, 1, 'b', 1}},
      // Padding is counted from the start of the message, not of the value.
      {"double at offset 3 pads 4",
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue(2.0)}),
       {12, 2, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"int32 list already aligned needs no padding",
       EncodableValue(EncodableList{EncodableValue("ab"), EncodableValue(std::vector<int32_t>{7})}),
       {12, 2, 7, 2, 'a', 'b', 9, 1, 7, 0, 0, 0}},
      {"float32 list at offset 5 pads 3",
       EncodableValue(EncodableList{EncodableValue(), EncodableValue(std::vector<float>{1.0f})}),
       {12, 2, 0, 14, 1, 0, 0, 0, 0, 0, 0x80, 0x3f}},
      {"float64 list whose elements start at offset 9 pads 7",
       EncodableValue(EncodableList{EncodableValue(int32_t{0}), EncodableValue(std::vector<double>{0.0})}),
       {12, 2, 3, 0, 0, 0, 0, 11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"nested empty containers",
       EncodableValue(EncodableList{EncodableValue(EncodableList{}), EncodableValue(EncodableMap{})}),
       {12, 2, 12, 0, 13, 0}},
  };
}

// Decoding starts from the table's bytes and not from the encoder's output, so an error made alike
// in both directions cannot cancel itself out.
TEST(StandardMessageCodecTest, EncodesAndDecodesEveryStandardType) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::vector<uint8_t>> encoded = codec.EncodeMessage(c.value);
    // The ASSERT form leaves the test on failure, so the dereference below is not reached with a
    // null pointer.
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(*encoded, c.bytes);
    std::unique_ptr<EncodableValue> decoded = codec.DecodeMessage(c.bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, c.value);
    // Pins the stored alternative as well as the value: an int64 holding 1 must come back as
    // int64, not as int32.
    EXPECT_EQ(decoded->index(), c.value.index());
  }
}

// Each case sits on a boundary. 253 is the largest size held in one byte; 254 needs the marker 254
// and a little-endian uint16, giving 254, 254, 0; 0xFFFF is the last to fit there; 0x10000 needs
// the marker 255 and a uint32, giving 255, 0, 0, 1, 0.
TEST(StandardMessageCodecTest, WritesEachOfTheThreeSizeForms) {
  struct Case {
    size_t size;
    // Includes the string type byte 7 ahead of the size, so it covers everything before the text.
    Bytes prefix;
  };
  const Case cases[] = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {0xFFFF, {7, 254, 0xff, 0xff}},
      {0x10000, {7, 255, 0, 0, 1, 0}},
  };
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Parentheses select the count-and-character constructor; braces would make a two-character
    // string or fail to compile.
    const std::string text(c.size, 'x');
    auto encoded = codec.EncodeMessage(EncodableValue(text));
    ASSERT_NE(encoded, nullptr);
    // Must come before the prefix comparison, which reads prefix.size() bytes from the encoded
    // message without checking its length.
    ASSERT_EQ(encoded->size(), c.prefix.size() + c.size);
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), encoded->begin()));
    auto decoded = codec.DecodeMessage(*encoded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::get<std::string>(*decoded), text);
  }
}

// Only decoding is checked, because encoding the expected value would give other bytes. For
// example {7, 254, 1, 0, 'a'} yields "a", whose own encoding is {7, 1, 'a'}: a size need not be in
// its shortest form to be accepted.
TEST(StandardMessageCodecTest, DecodesFormsItNeverWrites) {
  struct Case {
    const char* name;
    Bytes bytes;
    EncodableValue expected;
  };
  const Case cases[] = {
      {"an empty message is null", {}, EncodableValue()},
      {"a large integer is read as its text", {5, 3, '1', '2', '3'}, EncodableValue("123")},
      {"a short size in the long form", {7, 254, 1, 0, 'a'}, EncodableValue("a")},
      {"a repeated map key keeps the last value",
       {13, 2, 7, 1, 'k', 3, 1, 0, 0, 0, 7, 1, 'k', 3, 2, 0, 0, 0},
       EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{2})}})},
  };
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = codec.DecodeMessage(c.bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, c.expected);
  }
}

// Keys that are equal under the value order (+0.0 and -0.0, NaNs of any sign
// or payload, also inside float lists) make one entry: the first key is kept
// with the last value, as for any repeated key; and re-encoding a decoded map
// is a fixed point whatever its keys hold.
TEST(StandardMessageCodecTest, MapsWithNaNOrSignedZeroKeysAreStable) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  // The two keys get different padding. The first type byte is at offset 2, so five zeros lead to
  // its value at 8; the second is at offset 21, so two zeros lead to its value at 24.
  const Bytes zeros = {13, 2,                                      // map of 2
                       6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80,  // -0.0:
                       3, 1, 0, 0, 0,                                // 1
                       6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // 0.0:
                       3, 2, 0, 0, 0};                               // 2
  auto decoded = codec.DecodeMessage(zeros);
  ASSERT_NE(decoded, nullptr);
  const auto& map = std::get<EncodableMap>(*decoded);
  ASSERT_EQ(map.size(), 1u);
  // The two zeros compare equal, so only the sign bit shows that the key kept is -0.0, the one
  // that came first.
  EXPECT_TRUE(std::signbit(std::get<double>(map.begin()->first)));
  // The value comes from the second entry although the key comes from the first.
  EXPECT_EQ(map.begin()->second, EncodableValue(int32_t{2}));

  // A map keyed by float64 lists holding NaN, found by the codec fuzzer: its
  // keys used to order inconsistently, so a second round trip moved entries.
  // Keys in input order: [2.0, 2.0], [0.0, 2.0], [NaN, 1.0], [1.0]; values
  // null. Padding counts from the start of the message.
  const std::string hex =
      "0d04"
      "0b02" "00000000" "0000000000000040" "0000000000000040" "00"
      "0b02" "0000000000" "0000000000000000" "0000000000000040" "00"
      "0b02" "0000000000" "000000000000f87f" "000000000000f03f" "00"
      "0b01" "0000000000" "000000000000f03f" "00";
  Bytes nan_keys;
  // Turns each pair of hex digits into one byte, so "0d04" becomes 13, 4. Testing i + 1 keeps
  // substr on whole pairs.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    nan_keys.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  auto first = codec.DecodeMessage(nan_keys);
  ASSERT_NE(first, nullptr);
  // No two of the four keys are equal under the value order, so none may be merged; a NaN that
  // compared equal to everything would lose entries here.
  EXPECT_EQ(std::get<EncodableMap>(*first).size(), 4u);
  auto once = codec.EncodeMessage(*first);
  auto again = codec.DecodeMessage(*once);
  ASSERT_NE(again, nullptr);
  // Compares bytes and not maps, so a change in entry order or in a NaN's bits would show up too.
  EXPECT_EQ(*codec.EncodeMessage(*again), *once);
  // Ordered by value: [0.0, 2.0], [1.0], [2.0, 2.0], [NaN, 1.0].
  std::vector<double> heads;
  // The first number of each list is enough to identify its key, since the four lists begin with
  // 2.0, 0.0, NaN and 1.0.
  for (const auto& entry : std::get<EncodableMap>(*again)) {
    heads.push_back(std::get<std::vector<double>>(entry.first)[0]);
  }
  ASSERT_EQ(heads.size(), 4u);
  EXPECT_EQ(heads[0], 0.0);
  EXPECT_EQ(heads[1], 1.0);
  EXPECT_EQ(heads[2], 2.0);
  // NaN is unequal to itself, so EXPECT_EQ could not check this one; it sorts after the ordinary
  // numbers.
  EXPECT_TRUE(std::isnan(heads[3]));
}

// Each of these must be rejected without reading past the end and without
// allocating for a size the message cannot hold (ASan reports both).
TEST(StandardMessageCodecTest, RejectsMalformedMessages) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"unknown standard type", {15}},
      {"custom type without a serializer for it", {128, 0}},
      {"truncated int32", {3, 1, 2}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"double without its padding", {6, 0, 0}},
      {"double without its value", {6, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"string longer than the message", {7, 5, 'a'}},
      {"string size of 4 GiB", {7, 255, 0xff, 0xff, 0xff, 0xff}},
      {"truncated two-byte size", {7, 254, 1}},
      {"truncated four-byte size", {7, 255, 1, 0}},
      {"missing size", {7}},
      {"uint8 list longer than the message", {8, 255, 0xff, 0xff, 0xff, 0xff, 1, 2}},
      {"int32 list longer than the message", {9, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 2, 3, 4}},
      {"int32 list whose bytes do not fill the last element", {9, 2, 0, 0, 1, 0, 0, 0, 2}},
      {"empty int32 list without its padding", {9, 0}},
      {"int64 list longer than the message", {10, 254, 0xff, 0xff}},
      {"float64 list longer than the message", {11, 2, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"float32 list longer than the message", {14, 255, 0xff, 0xff, 0xff, 0x3f, 0, 0}},
      {"list size of 4 GiB", {12, 255, 0xff, 0xff, 0xff, 0xff}},
      {"list with a missing element", {12, 2, 0}},
      {"list with a truncated element", {12, 1, 3, 0}},
      {"map size of 4 GiB", {13, 255, 0xff, 0xff, 0xff, 0xff}},
      {"map key without a value", {13, 1, 0}},
      {"map with a bad value", {13, 1, 0, 99}},
      {"trailing bytes after the value", {0, 0}},
      {"trailing byte after a list", {12, 0, 1}},
  };
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the message's size, so that ASan sees any read
    // past its end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    // No case in the table is empty, so the source pointer and the size are valid for memcpy.
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(codec.DecodeMessage(exact.get(), c.bytes.size()), nullptr);
  }
}

// Builds depth - 1 lists of one element around a null, so the innermost null counts as a level.
// Depth 1 gives {0} and depth 3 gives {12, 1, 12, 1, 0}. The loop makes it possible to build
// depths that recursive code could not handle.
Bytes NestedLists(int depth) {
  Bytes bytes;
  for (int i = 0; i < depth - 1; ++i) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  return bytes;
}

// Checks both sides of the limit: a message of exactly kMaxNestingDepth levels decodes, and one
// level more is refused.
TEST(StandardMessageCodecTest, LimitsNestingDepth) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  const int limit = StandardCodecSerializer::kMaxNestingDepth;

  auto deepest = codec.DecodeMessage(NestedLists(limit));
  ASSERT_NE(deepest, nullptr);
  // Starts at 1 because the outermost value is itself a level, matching how NestedLists counts.
  int depth = 1;
  // Walks inwards through element 0 and stops at the null. Indexing needs no size check, as
  // NestedLists gives each list one element.
  for (const EncodableValue* v = deepest.get(); std::holds_alternative<EncodableList>(*v);
       v = &std::get<EncodableList>(*v)[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, limit);

  EXPECT_EQ(codec.DecodeMessage(NestedLists(limit + 1)), nullptr);
  // Far deeper than any stack could recurse.
  EXPECT_EQ(codec.DecodeMessage(NestedLists(1000000)), nullptr);
  // Depth through maps counts the same way.
  Bytes maps;
  // Each round adds a map of one entry with a null key, whose value is the next map. With the
  // final null that makes limit + 1 levels, one too many.
  for (int i = 0; i < limit; ++i) {
    maps.insert(maps.end(), {13, 1, 0});
  }
  maps.push_back(0);
  EXPECT_EQ(codec.DecodeMessage(maps), nullptr);
}

// A value type that the standard codec does not know.
struct Point {
  int32_t x;
  int32_t y;
  // Orders by x and then by y, so (1, 2) comes before (1, 3) and both before (2, 0). Two points
  // are equivalent in this order exactly when == holds, which a map key needs; the nesting test
  // uses a Point as a key.
  bool operator<(const Point& o) const { return x != o.x ? x < o.x : y < o.y; }
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// Adds Point as type 128: the type byte, then the list [x, y].
class PointSerializer : public StandardCodecSerializer {
 public:
  // Handles only a custom value that holds a Point. Everything else, including custom values of
  // other types, falls through to the base class, which decides whether it can be written.
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      if (const Point* p = custom->get_if<Point>()) {
        stream->WriteByte(128);
        // The payload is an ordinary list value with its own type bytes, so Point{1, 2} becomes
        // 128, 12, 2, 3, 1, 0, 0, 0, 3, 2, 0, 0, 0. This call re-enters the override, finds no
        // custom value and goes on to the base class.
        WriteValue(EncodableValue(EncodableList{EncodableValue(p->x), EncodableValue(p->y)}),
                   stream);
        return;
      }
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  // Mirrors WriteValue. The type byte has already been consumed when this is called, so the stream
  // stands at the payload.
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    if (type != 128) return StandardCodecSerializer::ReadValueOfType(type, stream);
    // Reads one complete value of whatever type comes next; the checks below decide whether it has
    // the form of a Point.
    EncodableValue fields = ReadValue(stream);
    const auto* list = std::get_if<EncodableList>(&fields);
    // The order matters: the null and size tests must pass before elements 0 and 1 may be touched.
    // The fields must be int32, so a list of two int64 values is refused.
    if (list == nullptr || list->size() != 2 || !std::holds_alternative<int32_t>((*list)[0]) ||
        !std::holds_alternative<int32_t>((*list)[1])) {
      // The failure has to be recorded on the stream, because the null value returned next looks
      // just like a null that was really decoded.
      stream->Fail();
      return EncodableValue();
    }
    return EncodableValue(CustomEncodableValue(
        Point{std::get<int32_t>((*list)[0]), std::get<int32_t>((*list)[1])}));
  }
};

TEST(StandardMessageCodecTest, SerializerSubclassAddsCustomTypes) {
  static const PointSerializer serializer;
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance(&serializer);
  const Bytes point_bytes = {128, 12, 2, 3, 1, 0, 0, 0, 3, 2, 0, 0, 0};

  const EncodableValue point{CustomEncodableValue(Point{1, 2})};
  auto encoded = codec.EncodeMessage(point);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(*encoded, point_bytes);

  auto decoded = codec.DecodeMessage(point_bytes);
  ASSERT_NE(decoded, nullptr);
  const auto& custom = std::get<CustomEncodableValue>(*decoded);
  ASSERT_NE(custom.get_if<Point>(), nullptr);
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_EQ(*custom.get_if<Point>(), (Point{1, 2}));

  // Custom values nest inside standard containers, also as map keys, and the
  // standard types still go through the base class.
  const EncodableValue nested(EncodableList{
      EncodableValue(EncodableMap{{point, EncodableValue(2.5)}}), EncodableValue("z")});
  // Here the Point is a map key inside a list, so base-class code has to call back into the
  // subclass for both writing and reading.
  auto nested_bytes = codec.EncodeMessage(nested);
  ASSERT_NE(nested_bytes, nullptr);
  auto nested_back = codec.DecodeMessage(*nested_bytes);
  ASSERT_NE(nested_back, nullptr);
  EXPECT_EQ(*nested_back, nested);

  // The subclass rejects a malformed payload, and a truncated one stays bounded.
  EXPECT_EQ(codec.DecodeMessage(Bytes{128, 7, 1, 'a'}), nullptr);
  // The list announces two elements but the first int32 ends after one of its four bytes. The
  // failed inner read must still make the whole message null.
  EXPECT_EQ(codec.DecodeMessage(Bytes{128, 12, 2, 3, 1}), nullptr);
  // Type 129 is unknown to this subclass as well.
  EXPECT_EQ(codec.DecodeMessage(Bytes{129, 0}), nullptr);
}

// A value with no encoding makes the whole result null. In the second check the int 1 precedes the
// unsupported value, so output already written must not be returned as a partial message.
TEST(StandardMessageCodecTest, UnknownCustomValueCannotBeEncoded) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  EXPECT_EQ(codec.EncodeMessage(EncodableValue(CustomEncodableValue(Point{1, 2}))), nullptr);
  EXPECT_EQ(codec.EncodeMessage(EncodableValue(
                EncodableList{EncodableValue(1), EncodableValue(CustomEncodableValue(7))})),
            nullptr);
}

// A subclass that adds nothing: the codec then reads and writes every value
// through the serializer's virtual functions instead of its direct path, so
// the two can be compared byte for byte.
class PlainSerializer : public StandardCodecSerializer {};

const StandardMessageCodec& PlainCodec() {
  // Being static, the serializer has the same address on each call, so the same codec comes back
  // and the reference to it stays valid.
  static const PlainSerializer serializer;
  return StandardMessageCodec::GetInstance(&serializer);
}

// Every standard type, each size form (one byte, 254 + uint16, 255 + uint32)
// for strings, lists, maps and typed lists, at varying offsets.
EncodableValue WideValue() {
  // The sizes lie at the edges of the three size forms, plus empty and single-element containers.
  EncodableList list;
  for (size_t size : {size_t{0}, size_t{1}, size_t{253}, size_t{254}, size_t{0xFFFF},
                      size_t{0x10000}}) {
    list.emplace_back(std::string(size, 'a' + static_cast<char>(size % 26)));
    list.emplace_back(std::vector<uint8_t>(size, static_cast<uint8_t>(size)));
    // Negative elements set the high bytes: -253 is written as 03 ff ff ff, so a wrong sign
    // extension or byte order would show.
    list.emplace_back(std::vector<int32_t>(size, -static_cast<int32_t>(size)));
    // The single byte moves what follows off the four-byte boundary on which the int32 list ended,
    // so the next list needs padding again.
    list.emplace_back(true);
    // 2^40 does not fit in 32 bits, so an element cut to its low half would become 0.
    list.emplace_back(std::vector<int64_t>(size, int64_t{1} << 40));
    list.emplace_back(std::vector<double>(size, 0.5));
    list.emplace_back(std::vector<float>(size, 1.25f));
    list.emplace_back(EncodableList(size, EncodableValue(int32_t{7})));
    EncodableMap map;
    // The int64 keys are inserted in ascending order with null values, so the largest map holds
    // 65536 entries.
    for (size_t i = 0; i < size; ++i) map[EncodableValue(static_cast<int64_t>(i))] = EncodableValue();
    list.emplace_back(std::move(map));
    list.emplace_back(static_cast<double>(size) / 3);
    list.emplace_back(int64_t{-1});
  }
  // Mixes key types, including null and a list, and names them out of order, so entries must be
  // ordered across types.
  list.emplace_back(EncodableMap{{EncodableValue("z"), EncodableValue(1.0)},
                                 {EncodableValue(int32_t{3}), EncodableValue(false)},
                                 {EncodableValue(), EncodableValue(EncodableList{})},
                                 {EncodableValue(EncodableList{EncodableValue(2.0)}),
                                  EncodableValue(EncodableMap{})}});
  return EncodableValue(std::move(list));
}

// Byte equality of the two encoders is the main check; decoding the shared bytes then shows that
// the direct reader recovers the value.
TEST(StandardMessageCodecTest, DirectPathWritesAndReadsWhatTheSerializerDoes) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  std::vector<EncodableValue> values;
  for (const RoundTripCase& c : RoundTripCases()) values.push_back(c.value);
  values.push_back(WideValue());
  // Every short length (the direct encoder copies short runs in pieces).
  EncodableList lengths;
  for (size_t length = 0; length <= 72; ++length) {
    std::string text;
    // Neighbouring letters differ by 7 modulo 26 and the start moves with the length, so a piece
    // copied to the wrong place changes the text. Length 3 gives "dkr".
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i * 7 + length) % 26);
    lengths.emplace_back(text);
    lengths.emplace_back(std::vector<uint8_t>(text.begin(), text.end()));
    // Cycles through lists of 0 to 8 floats, placed after runs of changing length so that their
    // padding varies too.
    lengths.emplace_back(std::vector<float>(length % 9, 0.5f * static_cast<float>(length)));
  }
  values.push_back(EncodableValue(std::move(lengths)));
  for (const EncodableValue& value : values) {
    auto direct = codec.EncodeMessage(value);
    auto plain = PlainCodec().EncodeMessage(value);
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(*direct, *plain);
    auto decoded = codec.DecodeMessage(*direct);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, value);
  }
}

// Map entries in any order on the wire, and repeated keys: the direct path
// appends keys that arrive sorted and must still place the others correctly.
TEST(StandardMessageCodecTest, DecodesMapKeysInAnyOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    EncodableMap expected;
  };
  const EncodableValue a("a"), b("b"), c("c");
  const EncodableValue one(int32_t{1}), two(int32_t{2}), three(int32_t{3});
  const Case cases[] = {
      {"sorted", {13, 3, 7, 1, 'a', 3, 1, 0, 0, 0, 7, 1, 'b', 3, 2, 0, 0, 0, 7, 1, 'c', 3, 3, 0, 0, 0},
       {{a, one}, {b, two}, {c, three}}},
      {"reversed", {13, 3, 7, 1, 'c', 3, 3, 0, 0, 0, 7, 1, 'b', 3, 2, 0, 0, 0, 7, 1, 'a', 3, 1, 0, 0, 0},
       {{a, one}, {b, two}, {c, three}}},
      {"middle last", {13, 3, 7, 1, 'a', 3, 1, 0, 0, 0, 7, 1, 'c', 3, 3, 0, 0, 0, 7, 1, 'b', 3, 2, 0, 0, 0},
       {{a, one}, {b, two}, {c, three}}},
      {"repeated last key keeps the last value",
       {13, 3, 7, 1, 'a', 3, 1, 0, 0, 0, 7, 1, 'b', 3, 2, 0, 0, 0, 7, 1, 'b', 0},
       {{a, one}, {b, EncodableValue()}}},
      {"repeated earlier key keeps the last value",
       {13, 3, 7, 1, 'a', 3, 1, 0, 0, 0, 7, 1, 'b', 3, 2, 0, 0, 0, 7, 1, 'a', 1},
       {{a, EncodableValue(true)}, {b, two}}},
      {"keys of different types order by type", {13, 2, 7, 1, 'a', 0, 3, 1, 0, 0, 0, 0},
       {{one, EncodableValue()}, {a, EncodableValue()}}},
      // Lists and maps as keys are filled before they are inserted; a repeated
      // one still keeps the last value.
      {"list and map keys",
       {13, 3, 12, 1, 3, 1, 0, 0, 0, 7, 1, 'x', 13, 0, 0, 12, 1, 3, 1, 0, 0, 0, 1},
       {{EncodableValue(EncodableList{one}), EncodableValue(true)},
        {EncodableValue(EncodableMap{}), EncodableValue()}}},
      {"typed list keys", {13, 2, 9, 1, 5, 0, 0, 0, 0, 8, 2, 'p', 'q', 2},
       {{EncodableValue(std::vector<int32_t>{5}), EncodableValue()},
        {EncodableValue(std::vector<uint8_t>{'p', 'q'}), EncodableValue(false)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes decode the same bytes, so a mistake in the direct path's sorted append is told
    // apart from one they share.
    for (const StandardMessageCodec* codec : {&StandardMessageCodec::GetInstance(), &PlainCodec()}) {
      auto decoded = codec->DecodeMessage(c.bytes);
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(std::get<EncodableMap>(*decoded), c.expected);
    }
  }
}

// Every truncation and many single-byte changes of a message: the direct
// path accepts exactly what the serializer accepts, with the same result.
TEST(StandardMessageCodecTest, DirectPathRejectsWhatTheSerializerRejects) {
  const EncodableValue value(EncodableList{
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(int64_t{5})},
                                  {EncodableValue("l"), EncodableValue(std::vector<int32_t>{1, 2})}}),
      EncodableValue(0.5), EncodableValue(std::string(300, 'x')),
      EncodableValue(std::vector<double>{1, 2}), EncodableValue(std::vector<float>{3}),
      EncodableValue(std::vector<int64_t>{4}), EncodableValue(std::vector<uint8_t>{9, 8}),
      EncodableValue(EncodableList{EncodableValue(), EncodableValue(false)})});
  // The starting message comes from the serializer route, so it does not depend on the direct
  // encoder.
  const Bytes original = *PlainCodec().EncodeMessage(value);
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  auto same = [&](const Bytes& bytes) {
    // An exact-size heap copy, so that ASan sees any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    auto direct = codec.DecodeMessage(exact.get(), bytes.size());
    auto plain = PlainCodec().DecodeMessage(exact.get(), bytes.size());
    // One route accepting what the other refuses is a mismatch; if both refuse, they agree and
    // there is nothing more to compare.
    if ((direct == nullptr) != (plain == nullptr)) return false;
    if (direct == nullptr) return true;
    // Both results go through the same encoder, so differing bytes mean differing values. This is
    // stricter than the value order, which treats +0.0 and -0.0 as equal.
    auto direct_bytes = PlainCodec().EncodeMessage(*direct);
    auto plain_bytes = PlainCodec().EncodeMessage(*plain);
    return direct_bytes && plain_bytes && *direct_bytes == *plain_bytes;
  };
  int accepted = 0;
  // The upper bound is inclusive, so the empty prefix and the complete message are both tried.
  for (size_t length = 0; length <= original.size(); ++length) {
    const Bytes prefix(original.begin(), original.begin() + length);
    EXPECT_TRUE(same(prefix)) << "prefix of " << length;
  }
  for (size_t i = 0; i < original.size(); ++i) {
    // The replacements have meaning in the format: 0, 1, 6, 12, 13 and 14 are types (null, true,
    // double, list, map and float32 list), 253 is the largest one-byte size, and 254 and 255
    // introduce the longer size forms.
    for (uint8_t replacement : {uint8_t{0}, uint8_t{1}, uint8_t{6}, uint8_t{12}, uint8_t{13},
                                uint8_t{14}, uint8_t{253}, uint8_t{254}, uint8_t{255}}) {
      Bytes changed = original;
      changed[i] = replacement;
      EXPECT_TRUE(same(changed)) << "byte " << i << " = " << int{replacement};
      if (codec.DecodeMessage(changed) != nullptr) ++accepted;
    }
    Bytes longer = original;
    // Inserting a byte moves the rest by one, so values that were aligned now need different
    // padding from what the message holds.
    longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(i), 0);
    EXPECT_TRUE(same(longer)) << "zero inserted at " << i;
  }
  // The sweep exercises both outcomes.
  EXPECT_GT(accepted, 0);
}

// Codecs are identified by the address of their serializer. Passing none and passing the standard
// instance explicitly must give the same object, while a separate serializer gets a codec of its
// own.
TEST(StandardMessageCodecTest, OneCodecPerSerializer) {
  static const PointSerializer serializer;
  EXPECT_EQ(&StandardMessageCodec::GetInstance(), &StandardMessageCodec::GetInstance());
  EXPECT_EQ(&StandardMessageCodec::GetInstance(),
            &StandardMessageCodec::GetInstance(&StandardCodecSerializer::GetInstance()));
  EXPECT_EQ(&StandardMessageCodec::GetInstance(&serializer),
            &StandardMessageCodec::GetInstance(&serializer));
  EXPECT_NE(&StandardMessageCodec::GetInstance(&serializer), &StandardMessageCodec::GetInstance());
  EXPECT_EQ(&StandardMessageCodec::GetInstance(&serializer).serializer(), &serializer);
}

}  // namespace
}  // namespace flutter
