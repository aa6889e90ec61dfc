/*
 * Checks the core channels' serializer through complete messages in both directions, partly
 * against bytes written by hand, so that a mistake shared by writer and reader cannot cancel out.
 * Codec wraps the serializer, Encode yields a message's bytes, and RequiredOptionsList supplies
 * the expected list for a minimal options object. The tests cover exact output, round trips,
 * lenient decoding, the order of tagged map keys, rejected input and values left to the standard
 * codec.
 */
#include "nimbus_core_windows/codec_serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/host_api.h"
#include "nimbus_core_windows/messages.h"

namespace nimbus_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using test_support::Bytes;
using test_support::Cat;
using test_support::Str;

// ReadValueOfType is protected, so the tests reach it through a message codec. That also covers
// checks made outside this serializer, such as the rejection of trailing bytes.
const flutter::StandardMessageCodec& Codec() {
  return flutter::StandardMessageCodec::GetInstance(
      &NimbusCoreHostApiCodecSerializer::GetInstance());
}

// The 14-element list of options with only the required fields "k", "a", "s", "p".
Bytes RequiredOptionsList() {
  // 0x0c is the list type and 0x0e its count: four strings and ten nulls make 14. The parentheses
  // in Bytes(10, 0x00) matter, since braces would build the two bytes 10 and 0.
  return Cat({{0x0c, 0x0e}, Str("k"), Str("a"), Str("s"), Str("p"), Bytes(10, 0x00)});
}

Bytes Encode(const EncodableValue& value) {
  // EncodeMessage returns null for a value it cannot write. Substituting marker bytes lets the
  // caller's comparison fail normally instead of dereferencing null.
  std::unique_ptr<Bytes> bytes = Codec().EncodeMessage(value);
  return bytes ? *bytes : Bytes{0xde, 0xad};  // never a valid message of ours
}

TEST(NimbusCoreHostApiCodecSerializerTest, OneProcessWideInstanceBehindTheCoreCodec) {
  EXPECT_EQ(&NimbusCoreHostApiCodecSerializer::GetInstance(),
            &NimbusCoreHostApiCodecSerializer::GetInstance());
  // Addresses are compared, so a second serializer object with the same behaviour would not pass.
  EXPECT_EQ(&NimbusCoreHostApi::GetCodec().serializer(),
            &NimbusCoreHostApiCodecSerializer::GetInstance());
  EXPECT_EQ(&NimbusAppHostApi::GetCodec().serializer(),
            &flutter::StandardCodecSerializer::GetInstance());
}

TEST(NimbusCoreHostApiCodecSerializerTest, WritesOptionsAsTag128AndList) {
  const Bytes expected = Cat({{0x80}, RequiredOptionsList()});
  EXPECT_EQ(Encode(CustomEncodableValue(PigeonNimbusOptions("k", "a", "s", "p"))), expected);
}

TEST(NimbusCoreHostApiCodecSerializerTest, ResponseInsideListIsTag129WithUntaggedOptions) {
  const PigeonInitializeResponse response("n", PigeonNimbusOptions("k", "a", "s", "p"));
  // The outer list has one element, tag 0x81, whose payload is the four-element list 0x0c 0x04.
  // The options inside it are a bare list without 0x80, because their position already says what
  // they are.
  const Bytes expected = Cat({{0x0c, 0x01, 0x81, 0x0c, 0x04},
                              Str("n"),
                              RequiredOptionsList(),
                              {0x00},         // flag absent
                              {0x0d, 0x00}}); // empty map
  EXPECT_EQ(Encode(EncodableList{CustomEncodableValue(response)}), expected);
}

TEST(NimbusCoreHostApiCodecSerializerTest, ReadsTaggedValuesBack) {
  PigeonNimbusOptions options("k", "a", "s", "p");
  // Setting some optional fields and leaving others unset makes the round trip cover both present
  // values and nulls.
  options.set_tracking_id("t");
  PigeonInitializeResponse response("n", options);
  response.set_flag(true);
  response.set_extra_values(EncodableMap{{EncodableValue("x"), EncodableValue(1.5)}});
  const EncodableValue message(
      EncodableList{CustomEncodableValue(options), CustomEncodableValue(response)});

  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(Encode(message));
  ASSERT_NE(decoded, nullptr);
  const auto& list = std::get<EncodableList>(*decoded);
  ASSERT_EQ(list.size(), 2u);
  // std::get throws if an element came back as anything but a custom value; get_if gives null if
  // it holds the wrong class, which the assertions below catch.
  const auto* got_options = std::get<CustomEncodableValue>(list[0]).get_if<PigeonNimbusOptions>();
  const auto* got_response =
      std::get<CustomEncodableValue>(list[1]).get_if<PigeonInitializeResponse>();
  ASSERT_NE(got_options, nullptr);
  ASSERT_NE(got_response, nullptr);
  EXPECT_EQ(*got_options, options);
  EXPECT_EQ(*got_response, response);
}

TEST(NimbusCoreHostApiCodecSerializerTest, TaggedListsDecodeLeniently) {
  // Tag 128 with a short list whose api_key is an integer.
  const Bytes short_options = {0x80, 0x0c, 0x02, 0x03, 0x05, 0x00, 0x00, 0x00, 0x07, 0x01, 'a'};
  // The list announces two elements: the int32 5, as 0x03 and four little-endian bytes, and the
  // string "a".
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(short_options);
  ASSERT_NE(decoded, nullptr);
  const auto* options = std::get<CustomEncodableValue>(*decoded).get_if<PigeonNimbusOptions>();
  ASSERT_NE(options, nullptr);
  // The integer in the first field and the missing third and fourth fields become empty strings,
  // while the valid second field keeps "a".
  EXPECT_EQ(*options, PigeonNimbusOptions("", "a", "", ""));

  // Tag 129 with an empty list.
  decoded = Codec().DecodeMessage(Bytes{0x81, 0x0c, 0x00});
  ASSERT_NE(decoded, nullptr);
  const auto* response =
      std::get<CustomEncodableValue>(*decoded).get_if<PigeonInitializeResponse>();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(*response, PigeonInitializeResponse());
}

// Tagged values order by content, so a map keyed by them decodes to the same
// order however its keys were allocated, equal keys make one entry (the first
// key with the last value), and re-encoding is a fixed point.
TEST(NimbusCoreHostApiCodecSerializerTest, MapKeyedByTaggedValuesOrdersByContent) {
  // The two objects are built separately, so a comparison by address would make them unequal.
  EXPECT_EQ(EncodableValue(CustomEncodableValue(PigeonNimbusOptions("a", "", "", ""))),
            EncodableValue(CustomEncodableValue(PigeonNimbusOptions("a", "", "", ""))));
  EXPECT_LT(EncodableValue(CustomEncodableValue(PigeonNimbusOptions("a", "", "", ""))),
            EncodableValue(CustomEncodableValue(PigeonNimbusOptions("b", "", "", ""))));
  EXPECT_LT(EncodableValue(CustomEncodableValue(PigeonInitializeResponse("a", {}))),
            EncodableValue(CustomEncodableValue(PigeonInitializeResponse("b", {}))));

  // {129 ["b"]: 1, 128 ["b"]: 2, 128 ["a"]: 3, 129 ["a"]: 4, 128 ["b"]: 5}
  const Bytes message = Cat({{0x0d, 0x05},
                             {0x81, 0x0c, 0x01}, Str("b"), {0x03, 1, 0, 0, 0},
                             {0x80, 0x0c, 0x01}, Str("b"), {0x03, 2, 0, 0, 0},
                             {0x80, 0x0c, 0x01}, Str("a"), {0x03, 3, 0, 0, 0},
                             {0x81, 0x0c, 0x01}, Str("a"), {0x03, 4, 0, 0, 0},
                             {0x80, 0x0c, 0x01}, Str("b"), {0x03, 5, 0, 0, 0}});
  // Each key's list holds a single string, so lenient decoding supplies the remaining fields, and
  // keys with the same tag and string become equal.
  std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(message);
  ASSERT_NE(decoded, nullptr);
  const auto& map = std::get<EncodableMap>(*decoded);
  // The second and fifth entries share the key options "b", so five entries become four and that
  // key ends up with 5.
  ASSERT_EQ(map.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) {
    const auto& custom = std::get<CustomEncodableValue>(key);
    if (const auto* options = custom.get_if<PigeonNimbusOptions>()) {
      keys.push_back("options " + options->api_key() + " " +
                     std::to_string(std::get<int32_t>(value)));
    } else {
      keys.push_back("response " + custom.get_if<PigeonInitializeResponse>()->name() + " " +
                     std::to_string(std::get<int32_t>(value)));
    }
  }
  // Within a type by content; the two types in their fixed type order.
  const std::vector<std::string> options_first = {"options a 3", "options b 5", "response a 4",
                                                  "response b 1"};
  const std::vector<std::string> responses_first = {"response a 4", "response b 1",
                                                    "options a 3", "options b 5"};
  // Either type may come first, but mixing the two groups or reversing "a" and "b" within one
  // fails.
  EXPECT_TRUE(keys == options_first || keys == responses_first) << ::testing::PrintToString(keys);

  // The input was unsorted and held a duplicate key, so this encoding differs from message;
  // stability is therefore checked from here on.
  const Bytes once = Encode(*decoded);
  std::unique_ptr<EncodableValue> again = Codec().DecodeMessage(once);
  // If the first encoding had failed, once would hold Encode's marker bytes, which do not decode,
  // so two failures cannot pass as equal output.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Encode(*again), once);
}

TEST(NimbusCoreHostApiCodecSerializerTest, UndecodableInputs) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"128 then string", Cat({{0x80}, Str("x")})},
      {"128 then null", {0x80, 0x00}},
      {"129 then map", {0x81, 0x0d, 0x00}},
      {"129 then int", {0x81, 0x03, 0x01, 0x00, 0x00, 0x00}},
      {"128 then 128 then string", Cat({{0x80, 0x80}, Str("x")})},
      {"128 at end", {0x80}},
      {"128 then truncated list", {0x80, 0x0c, 0x02, 0x00}},
      {"128 list then trailing byte", {0x80, 0x0c, 0x00, 0x00}},
      {"unknown tag 130", {0x82, 0x0c, 0x00}},
      {"non-list inside a list", Cat({{0x0c, 0x01, 0x81}, Str("x")})},
      {"endless 128 chain", Bytes(100000, 0x80)},
  };
  // A nested failure must reject the whole message, as in the list holding tag 129 and a string.
  // The truncated list promises two elements but has one null. In the 100000-byte chain each 0x80
  // opens another nested read, so the nesting limit has to stop it before the stack runs out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codec().DecodeMessage(c.bytes), nullptr);
  }
}

TEST(NimbusCoreHostApiCodecSerializerTest, OtherValuesAreWrittenLikeTheStandardCodec) {
  const flutter::StandardMessageCodec& standard = flutter::StandardMessageCodec::GetInstance();
  // None of these is a custom value, so each takes the fallback to the standard serializer. The 1
  // << 40 case does not fit in 32 bits, and the list and map check that nested elements are
  // unaffected too.
  const EncodableValue values[] = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(int32_t{-2}),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(2.5),
      EncodableValue("text"),
      EncodableValue(std::vector<uint8_t>{1, 2}),
      EncodableValue(EncodableList{int32_t{1}, "x", EncodableList{}}),
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(std::vector<double>{1.0})}}),
  };
  for (const EncodableValue& v : values) {
    // Prints the standard encoding, which identifies the failing value because the cases have no
    // names.
    SCOPED_TRACE(testing::PrintToString(*standard.EncodeMessage(v)));
    EXPECT_EQ(Encode(v), *standard.EncodeMessage(v));
    std::unique_ptr<EncodableValue> decoded = Codec().DecodeMessage(Encode(v));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, v);
  }
}

TEST(NimbusCoreHostApiCodecSerializerTest, CustomValueOfAnotherClassCannotBeWritten) {
  struct Unknown {};
  // Unknown matches neither message class, so it reaches the standard serializer, which cannot
  // encode it. The failure inside the list makes the whole result null, not a partial message.
  EXPECT_EQ(Codec().EncodeMessage(EncodableList{CustomEncodableValue(Unknown{})}), nullptr);
}

}  // namespace
}  // namespace nimbus_core_windows
