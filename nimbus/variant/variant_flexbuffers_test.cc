/*
 * Checks the conversions from both sides: bytes from the writers are read with the FlexBuffers
 * library itself, and buffers from a bare builder are read into variants, so a mistake shared by
 * writer and reader would still show. Round trips then cover the two together. Tables of cases
 * capture the log and compare its exact lines, because a failure must be reported once and a quiet
 * conversion must stay quiet. The last test feeds damaged buffers to the verifying reader.
 */
#include "nimbus/variant/variant_flexbuffers.h"

#include <map>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = test_support::TestLogCapture::Line;
using V = Variant;
using Map = std::map<Variant, Variant>;
using Vec = std::vector<Variant>;

const uint8_t kBytes[] = {1, 2};

TEST(VariantFlexbuffersTest, WritesTheExpectedFlexbuffersValues) {
  const Variant tree = V(Map{
      {"int", -5},
      {"double", 0.25},
      {"bool", true},
      {"null", V()},
      {"text", V::MutableStringFromStdString(std::string("cut\0off", 7))},
      {"list", V(Vec{1, "two"})},
      {7, "numeric key"},
  });
  const std::vector<uint8_t> buffer = FlexbufferFromVariant(tree);
  ASSERT_FALSE(buffer.empty());
  ASSERT_TRUE(flexbuffers::VerifyBuffer(buffer.data(), buffer.size()));
  // Refers into `buffer` without copying, so `buffer` has to stay alive and unchanged for the
  // checks below.
  const flexbuffers::Map root = flexbuffers::GetRoot(buffer).AsMap();
  EXPECT_EQ(root.size(), 7u);
  EXPECT_TRUE(root["int"].IsInt());
  EXPECT_EQ(root["int"].AsInt64(), -5);
  EXPECT_TRUE(root["double"].IsFloat());
  EXPECT_EQ(root["double"].AsDouble(), 0.25);
  EXPECT_TRUE(root["bool"].IsBool());
  EXPECT_TRUE(root["bool"].AsBool());
  EXPECT_TRUE(root["null"].IsNull());
  EXPECT_EQ(root["text"].AsString().str(), "cut");  // text ends at its zero
  EXPECT_TRUE(root["list"].IsUntypedVector());
  EXPECT_EQ(root["list"].AsVector()[1].AsString().str(), "two");
  // The Int64 key 7 was written as its text, so it is looked up as a string.
  EXPECT_EQ(root["7"].AsString().str(), "numeric key");
}

TEST(VariantFlexbuffersTest, RepeatedKeysAreStoredOnce) {
  const Variant record = V(Map{{"agent", "a"}, {"dates", V::EmptyVector()}});
  const std::vector<uint8_t> buffer = FlexbufferFromVariant(V(Vec{record, record}));
  const flexbuffers::Vector list = flexbuffers::GetRoot(buffer).AsVector();
  ASSERT_EQ(list.size(), 2u);
  // AsKey gives a pointer into the buffer, so this compares addresses, not characters: both maps
  // must point at the same stored key. Keys are sorted, which puts "agent" at index 0 in both.
  EXPECT_EQ(list[0].AsMap().Keys()[0].AsKey(), list[1].AsMap().Keys()[0].AsKey());
}

TEST(VariantFlexbuffersTest, RoundTripsThroughVariant) {
  const Variant tree = V(Map{
      {"heartbeats", V(Vec{V(Map{{"agent", "ua"}, {"dates", V(Vec{"2024-01-01"})}})})},
      {"numbers", V(Vec{0, INT64_MIN, INT64_MAX, -0.5, 1e300})},
      {"flags", V(Vec{true, false, V()})},
      {"empty", V(Map{{"map", V::EmptyMap()}, {"vector", V::EmptyVector()}})},
  });
  const Variant back = VariantFromFlexbuffer(FlexbufferFromVariant(tree));
  // Equality treats the string types as one kind, so the borrowed literals in `tree` match the
  // owned copies in `back`. The exact type therefore needs the separate checks below.
  EXPECT_EQ(back, tree);
  for (const auto& entry : back.map()) {
    EXPECT_EQ(entry.first.type(), V::kInternalTypeMutableString);
  }
  EXPECT_EQ(back.map().at(V("heartbeats")).vector()[0].map().at(V("agent")).type(),
            V::kInternalTypeMutableString);

  // Keys come back as their texts.
  EXPECT_EQ(VariantFromFlexbuffer(FlexbufferFromVariant(V(Map{{10, 1}, {2, 2}, {false, 3}}))),
            V(Map{{"10", 1}, {"2", 2}, {"false", 3}}));
  // The map and vector writers must give the same bytes' worth of value as wrapping the container
  // in a variant first.
  EXPECT_EQ(VariantFromFlexbuffer(FlexbufferFromVariantMap(Map{{"k", "v"}})), V(Map{{"k", "v"}}));
  EXPECT_EQ(VariantFromFlexbuffer(FlexbufferFromVariantVector(Vec{1, "x"})), V(Vec{1, "x"}));
  EXPECT_EQ(VariantFromFlexbuffer(FlexbufferFromVariant(V(3))), V(3));
}

TEST(VariantFlexbuffersTest, UnwritableValuesGiveNoBytesAndOneError) {
  const Line kBlob{kLogLevelError, "Variants containing blobs are not supported."};
  const Line kKey{kLogLevelError, "Variants of non-fundamental types may not be used as map keys."};
  const Line kDuplicate{kLogLevelError, "Variant map keys must convert to distinct strings."};
  // Each row names a value that cannot be written and the one log line it must cause; the name is
  // printed when a check fails.
  struct {
    const char* name;
    Variant value;
    Line line;
  } cases[] = {
      {"blob", V::FromStaticBlob(kBytes, 2), kBlob},
      {"blob in a vector", V(Vec{1, V::FromMutableBlob(kBytes, 2), 3}), kBlob},
      // A failure inside a map value, with entries before and after it.
      {"blob as a map value", V(Map{{"a", 1}, {"b", V::FromStaticBlob(kBytes, 2)}, {"c", 3}}), kBlob},
      {"deep blob", V(Vec{V(Map{{"k", V(Vec{V::FromStaticBlob(kBytes, 1)})}})}), kBlob},
      {"vector key", V(Map{{V(Vec{1}), 1}}), kKey},
      {"null key after a good one", V(Map{{V(), 1}, {"a", 2}}), kKey},
      {"keys with the same text", V(Map{{2, "number"}, {"2", "text"}}), kDuplicate},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so that the lines compared below come from this conversion alone.
    test_support::TestLogCapture log;
    EXPECT_THAT(FlexbufferFromVariant(c.value), IsEmpty()) << c.name;
    // Exactly one line is accepted. In the "deep blob" row the failure passes up through three
    // containers, and none of them may report it again.
    EXPECT_THAT(log.lines(), ElementsAre(c.line)) << c.name;
  }
  // One capture spans both calls, so the expected lines are in call order: the key error first,
  // then the blob error.
  test_support::TestLogCapture log;
  EXPECT_THAT(FlexbufferFromVariantMap(Map{{V::EmptyMap(), 1}}), IsEmpty());
  EXPECT_THAT(FlexbufferFromVariantVector(Vec{V::FromStaticBlob(kBytes, 2)}), IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre(kKey, kBlob));
}

// Builds a buffer whose root is written by `add`.
template <typename F>
std::vector<uint8_t> Build(F add) {
  // Finish expects exactly one value on the builder's stack, so `add` must write a single root and
  // end any container it starts.
  flexbuffers::Builder builder;
  add(builder);
  builder.Finish();
  return builder.GetBuffer();
}

// Most rows use encodings that the writers do not produce. The float row uses 0.5 because it is
// exact in single precision; 0.1 would change when widened, so that value is written as a double.
TEST(VariantFlexbuffersTest, ReadsEveryFlexbuffersType) {
  const std::vector<int> ints = {1, 2, 3};
  const int fixed[3] = {4, 5, 6};
  struct {
    const char* name;
    std::vector<uint8_t> buffer;
    Variant expected;
    std::vector<Line> lines;
  } cases[] = {
      {"uint", Build([](flexbuffers::Builder& b) { b.UInt(uint64_t{7}); }), V(7), {}},
      {"indirect int", Build([](flexbuffers::Builder& b) { b.IndirectInt(-9); }), V(-9), {}},
      {"indirect uint", Build([](flexbuffers::Builder& b) { b.IndirectUInt(9); }), V(9), {}},
      {"float", Build([](flexbuffers::Builder& b) { b.Float(0.5f); }), V(0.5), {}},
      {"indirect float", Build([](flexbuffers::Builder& b) { b.IndirectDouble(0.1); }), V(0.1), {}},
      {"typed vector", Build([&](flexbuffers::Builder& b) { b.Vector(ints.data(), ints.size()); }),
       V::EmptyVector(), {}},
      {"fixed typed vector",
       Build([&](flexbuffers::Builder& b) { b.FixedTypedVector(fixed, 3); }), V::EmptyVector(), {}},
      {"bool vector",
       Build([](flexbuffers::Builder& b) {
         // Passing true as the typed flag makes this a bool vector, which requires all elements to
         // be bools.
         auto start = b.StartVector();
         b.Bool(true);
         b.Bool(false);
         b.EndVector(start, true, false);
       }),
       V::EmptyVector(), {}},
      {"blob", Build([](flexbuffers::Builder& b) { b.Blob(kBytes, 2); }), V(),
       {{kLogLevelError, "Flexbuffers containing blobs are not supported."}}},
      {"blob in a map",
       Build([](flexbuffers::Builder& b) {
         // The entry after the blob shows that reading goes on: "blob" becomes Null and "int"
         // still arrives.
         auto start = b.StartMap();
         b.Key("blob");
         b.Blob(kBytes, 2);
         b.Key("int");
         b.Int(1);
         b.EndMap(start);
       }),
       V(Map{{"blob", V()}, {"int", 1}}),
       {{kLogLevelError, "Flexbuffers containing blobs are not supported."}}},
  };
  for (const auto& c : cases) {
    test_support::TestLogCapture log;
    const Variant v = VariantFromFlexbuffer(c.buffer);
    EXPECT_EQ(v, c.expected) << c.name;
    EXPECT_EQ(v.type(), c.expected.type()) << c.name;
    // Rows with an empty list require silence, so typed vectors must turn into an empty Vector
    // without a log line.
    EXPECT_EQ(log.lines(), c.lines) << c.name;
  }
}

TEST(VariantFlexbuffersTest, MalformedBuffersReadAsNull) {
  const std::vector<std::vector<uint8_t>> garbage = {{}, {0x01}, {0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}};
  for (const auto& buffer : garbage) EXPECT_TRUE(VariantFromFlexbuffer(buffer).is_null());

  // Every single-byte change and every truncation of a good buffer: a buffer
  // that fails verification reads as Null, any other reads without harm.
  const std::vector<uint8_t> good = FlexbufferFromVariant(V(Map{{"agent", V(Vec{"a", "b"})}}));
  std::vector<std::vector<uint8_t>> changed;
  for (size_t i = 0; i < good.size(); ++i) {
    changed.push_back(good);
    // Adding 0x40 wraps within the byte (0xF0 becomes 0x30) and can never leave it as it was, so
    // each copy differs from `good` in one place.
    changed.back()[i] = static_cast<uint8_t>(changed.back()[i] + 0x40);
    // Cuts the first i + 1 bytes and keeps the tail, down to an empty buffer for the last i. The
    // root is stored at the end, so the shorter copies keep it while losing data it refers to.
    changed.emplace_back(good.begin() + static_cast<long>(i) + 1, good.end());
  }
  size_t rejected = 0;
  for (const auto& buffer : changed) {
    // The verifier is asked here as well, because a changed byte can still leave a well-formed
    // buffer; for those the value is not checked, only that reading completes.
    const bool well_formed = flexbuffers::VerifyBuffer(buffer.data(), buffer.size());
    const Variant v = VariantFromFlexbuffer(buffer);
    if (!well_formed) {
      EXPECT_TRUE(v.is_null());
      ++rejected;
    }
  }
  // Keeps the loop from passing without testing much: `changed` holds two buffers per byte of
  // `good`, so more than good.size() of them must have been rejected.
  EXPECT_GT(rejected, changed.size() / 2);
}

}  // namespace
}  // namespace nimbus
