// Checks that FlatBuffers (schema parser, verifier, FlexBuffers) and zlib (raw
// deflate/inflate, CRC-32) are usable in this build configuration.

#include <cstdint>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "gtest/gtest.h"
#include "zlib.h"

namespace {

constexpr char kSchema[] = R"(
namespace selftest;
table Entry { name: string; count: int = 7; }
root_type Entry;
)";

TEST(FlatBuffers, ParsesSchemaAndJsonIntoAVerifiableBuffer) {
  flatbuffers::IDLOptions options;
  // Without this option the "unknown" member in the JSON below would fail the parse.
  options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(options);
  ASSERT_TRUE(parser.Parse(kSchema)) << parser.error_;
  // The schema must be parsed first: its root_type tells the parser which table the JSON object
  // describes. The finished buffer stays in the parser's own builder.
  ASSERT_TRUE(parser.Parse(R"({"name": "kinly", "count": 3, "unknown": 1})")) << parser.error_;

  const uint8_t* data = parser.builder_.GetBufferPointer();
  const size_t size = parser.builder_.GetSize();
  flatbuffers::Verifier verifier(data, size, 64, 1000000);
  ASSERT_TRUE(verifier.VerifyAlignment(0, sizeof(flatbuffers::uoffset_t)));
  // There is no generated class for Entry, so the generic Table is read by vtable offset. A vtable
  // opens with two 16-bit sizes, which puts field n at 4 + 2n.
  auto* root = flatbuffers::GetRoot<flatbuffers::Table>(data);
  // Field 0 (name) sits at vtable offset 4, field 1 (count) at 6.
  EXPECT_TRUE(root->VerifyTableStart(verifier) && root->VerifyOffset(verifier, 4) &&
              verifier.VerifyString(root->GetPointer<const flatbuffers::String*>(4)) &&
              root->VerifyField<int32_t>(verifier, 6, sizeof(int32_t)) && verifier.EndTable());

  auto* name = root->GetPointer<const flatbuffers::String*>(4);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->str(), "kinly");
  // The second argument is the default, returned when the field is absent. Getting 3 and not 7
  // shows that the value was really stored.
  EXPECT_EQ(root->GetField<int32_t>(6, 7), 3);

  EXPECT_FALSE(parser.Parse(R"({"count": "not a number"})"));
}

TEST(FlatBuffers, FlexBufferRoundTrip) {
  flexbuffers::Builder builder(512, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  builder.Map([&] {
    builder.String("name", "kinly");
    builder.Int("count", -42);
    builder.Vector("values", [&] {
      builder.Double(1.5);
      builder.Bool(true);
    });
  });
  // Finish writes the root; the buffer may be read only after it. The map and vector below are
  // views into the builder's memory, not copies.
  builder.Finish();
  const std::vector<uint8_t>& buffer = builder.GetBuffer();

  auto map = flexbuffers::GetRoot(buffer).AsMap();
  EXPECT_EQ(map["name"].AsString().str(), "kinly");
  EXPECT_EQ(map["count"].AsInt64(), -42);
  auto values = map["values"].AsVector();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0].AsDouble(), 1.5);
  EXPECT_TRUE(values[1].AsBool());

  // FlexBuffers describe themselves, so this parser needs no schema.
  flatbuffers::Parser parser;
  flexbuffers::Builder from_json;
  ASSERT_TRUE(parser.ParseFlexBuffer(R"({"a": [1, "x"]})", nullptr, &from_json)) << parser.error_;
  auto a = flexbuffers::GetRoot(from_json.GetBuffer()).AsMap()["a"].AsVector();
  EXPECT_EQ(a[0].AsInt32(), 1);
  EXPECT_EQ(a[1].AsString().str(), "x");
}

TEST(ZLib, RawDeflateRoundTripAndCrc32) {
  std::string input;
  // Only 17 different lines occur, repeated over and over, which is why the size check below can
  // ask for less than a tenth.
  for (int i = 0; i < 2000; ++i) input += "kinly heartbeat " + std::to_string(i % 17) + "\n";

  z_stream deflater{};
  // Negative window bits select raw deflate, without the zlib header and checksum. The inflater
  // must be given the same setting, or it would look for a header.
  ASSERT_EQ(deflateInit2(&deflater, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> compressed(deflateBound(&deflater, input.size()));
  deflater.next_in = reinterpret_cast<Bytef*>(input.data());
  deflater.avail_in = static_cast<uInt>(input.size());
  deflater.next_out = compressed.data();
  deflater.avail_out = static_cast<uInt>(compressed.size());
  // The output has room for deflateBound bytes, so a single call with Z_FINISH can complete the
  // stream.
  ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
  compressed.resize(deflater.total_out);
  deflateEnd(&deflater);
  EXPECT_LT(compressed.size(), input.size() / 10);

  z_stream inflater{};
  ASSERT_EQ(inflateInit2(&inflater, -MAX_WBITS), Z_OK);
  std::string output(input.size(), '\0');
  inflater.next_in = compressed.data();
  inflater.avail_in = static_cast<uInt>(compressed.size());
  inflater.next_out = reinterpret_cast<Bytef*>(output.data());
  inflater.avail_out = static_cast<uInt>(output.size());
  ASSERT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  inflateEnd(&inflater);
  EXPECT_EQ(output, input);

  // The array holds ten bytes with its terminator, so the length is given as 9. The expected
  // number is the standard CRC-32 check value for these nine digits.
  const char check[] = "123456789";
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(check), 9), 0xCBF43926u);
}

}  // namespace
