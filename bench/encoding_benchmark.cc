// Encodings and variant conversions, each beside a peer measured in the same
// run: Base64 of 1 MiB (all four alphabet and padding variants) against
// OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock and memcpy of the same bytes;
// gzip members against zlib's own gzip framing at the same level, with
// libdeflate as a reference figure; the JSON writer and reader on a tree
// shaped like the heartbeat payload against nlohmann-json's dump and parse.
// Prints a closing table (see peer_table.h); run with
// --benchmark_repetitions=3 for medians.
//
//   build/host-release/bench/encoding_benchmark --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "nimbus/encoding/base64.h"
#include "nimbus/encoding/zlib_codec.h"
#include "nimbus/variant/variant.h"
#include "nimbus/variant/variant_flexbuffers.h"
#include "nimbus/variant/variant_json.h"
#include "peer_table.h"

namespace {

// Gives 1 MiB of pseudo-random bytes, built on the first call and shared by the memcpy and Base64
// benchmarks, so that they all work on the same input. The fixed starting state makes the bytes
// equal from run to run.
const std::string& Noise() {
  static const kinly::NoDestructor<std::string> bytes([] {
    std::string s(1 << 20, '\0');
    uint32_t state = 1;
    for (char& c : s) {
      // A linear congruential step whose unsigned arithmetic wraps modulo 2^32. The top byte is
      // taken because the low bits of such a generator repeat after short periods. The first step
      // gives 1103527590, whose top byte is 0x41.
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    return s;
  }());
  return *bytes;
}

// About 1.5 MB of repetitive JSON-like text.
const std::string& Text() {
  static const kinly::NoDestructor<std::string> text([] {
    std::string s;
    for (int i = 0; i < 40000; ++i) {
      // The number runs from 0 to 96, so the text repeats about every 3 KB, well within deflate's
      // 32 KiB window.
      s += "{\"agent\":\"core/1.2 heartbeat " + std::to_string(i % 97) + "\"}";
    }
    return s;
  }());
  return *text;
}

using TextFunction = const std::string& (*)();

// Views the characters as unsigned bytes without a copy; the pointer holds only while `text` lives
// unchanged.
const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<char> copy(Noise().size());
  for (auto _ : state) {
    std::memcpy(copy.data(), Noise().data(), Noise().size());
    // Handing out the pointer and clobbering memory makes the compiler treat the copied bytes as
    // read. Without this it could remove the memcpy, whose result nothing uses.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// ---------------------------------------------------------------- Base64

using EncodeFunction = bool (*)(const std::string&, std::string*);

// One body serves all four variants, with the encoder passed in at registration. `out` lives
// outside the loop, so its storage can be reused between rounds.
void BM_Base64Encode(benchmark::State& state, EncodeFunction encode) {
  std::string out;
  for (auto _ : state) {
    encode(Noise(), &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_Base64Decode(benchmark::State& state, EncodeFunction encode) {
  std::string encoded;
  // The encoder only prepares the input, once and before the timing. Using the variant's own
  // encoder gives the decoder that variant's alphabet and padding.
  encode(Noise(), &encoded);
  std::string out;
  for (auto _ : state) {
    if (!nimbus::Base64Decode(encoded, &out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// OpenSSL writes the standard alphabet with padding (and a terminating zero)
// into a buffer the caller provides.
void BM_OpensslEncodeBlock(benchmark::State& state) {
  // Each started group of three bytes becomes four characters, plus one byte for the terminating
  // zero. For 1048576 bytes that is 349526 groups, 1398104 characters and a buffer of 1398105
  // bytes.
  std::vector<unsigned char> out((Noise().size() + 2) / 3 * 4 + 1);
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(Noise().data()),
                    static_cast<int>(Noise().size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_OpensslDecodeBlock(benchmark::State& state) {
  std::string encoded;
  // EVP_DecodeBlock reads the standard alphabet in whole groups of four, so its input must come
  // from the padded standard encoder.
  nimbus::Base64EncodeWithPadding(Noise(), &encoded);
  // The padding is decoded too, as zero bytes: 1398104 characters fill 1048578 bytes, two more
  // than the original text.
  std::vector<unsigned char> out(encoded.size() / 4 * 3);
  for (auto _ : state) {
    if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                        static_cast<int>(encoded.size())) < 0) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// ---------------------------------------------------------------- gzip

std::vector<uint8_t> GzipMember(const std::string& text) {
  // Packs the input for all the decompression benchmarks, so that our codec, zlib and libdeflate
  // unpack identical bytes.
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  // compressBound allows for the zlib format, whose header and checksum take 6 bytes. A plain gzip
  // header and trailer take 18, and the 32 extra bytes cover the difference.
  std::vector<uint8_t> packed(compressBound(text.size()) + 32);
  // Goes in as the capacity and comes back as the packed size, to which the buffer is then cut.
  uint32_t length = static_cast<uint32_t>(packed.size());
  zlib.Compress(packed.data(), &length, Bytes(text), static_cast<uint32_t>(text.size()));
  packed.resize(length);
  return packed;
}

void BM_GzipCompress(benchmark::State& state, TextFunction input) {
  const std::string& text = input();
  // The buffer and the codec are set up once, before the timing, as in the zlib peer.
  std::vector<uint8_t> buffer(compressBound(text.size()) + 32);
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  for (auto _ : state) {
    // Set anew in each round, because the call overwrites it with the packed size and the next
    // round would take that for the capacity.
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (zlib.Compress(buffer.data(), &length, Bytes(text), static_cast<uint32_t>(text.size())) !=
        Z_OK) {
      state.SkipWithError("compress failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_GzipUncompress(benchmark::State& state, TextFunction input) {
  const std::string& text = input();
  const std::vector<uint8_t> packed = GzipMember(text);
  // The unpacked size is known beforehand, so the buffer fits exactly and never has to grow.
  std::vector<uint8_t> out(text.size());
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(out.size());
    if (zlib.Uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size())) !=
        Z_OK) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// zlib's own gzip framing (window bits 15 + 16), default level, one stream
// reset between messages: the best zlib alone does for the same member.
void BM_ZlibGzipDeflate(benchmark::State& state, TextFunction input) {
  const std::string& text = input();
  std::vector<uint8_t> buffer(compressBound(text.size()) + 32);
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  for (auto _ : state) {
    // Starts a new member but keeps the allocated memory and the settings of deflateInit2, so that
    // no round pays for allocation.
    deflateReset(&stream);
    // zlib declares next_in without const unless ZLIB_CONST is defined; deflate only reads through
    // it.
    stream.next_in = const_cast<Bytef*>(Bytes(text));
    stream.avail_in = static_cast<uInt>(text.size());
    // deflate moves these pointers and lowers the counts as it works, so input and output must
    // both be set again after each reset.
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    // With Z_FINISH one call has to take all the input and write the trailer. Any other result
    // means the member is incomplete, for instance because the buffer was too small.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  deflateEnd(&stream);
}

void BM_ZlibGzipInflate(benchmark::State& state, TextFunction input) {
  const std::string& text = input();
  const std::vector<uint8_t> packed = GzipMember(text);
  std::vector<uint8_t> out(text.size());
  z_stream stream{};
  // Adding 16 to the window bits selects gzip framing, matching what GzipMember produces.
  inflateInit2(&stream, 15 + 16);
  for (auto _ : state) {
    inflateReset(&stream);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END comes only after the checksum and length in the trailer have been compared, so
    // that work is part of the measured time.
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&stream);
}

// libdeflate at zlib's default level (6): reference only, zlib stays our engine.
void BM_LibdeflateGzipCompress(benchmark::State& state, TextFunction input) {
  const std::string& text = input();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // libdeflate gives its own worst-case size for a gzip member, which depends on the compressor;
  // compressBound describes zlib's output.
  std::vector<uint8_t> buffer(libdeflate_gzip_compress_bound(compressor, text.size()));
  for (auto _ : state) {
    // Returns the packed size, or 0 when the result does not fit the buffer.
    if (libdeflate_gzip_compress(compressor, text.data(), text.size(), buffer.data(),
                                 buffer.size()) == 0) {
      state.SkipWithError("compress failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  libdeflate_free_compressor(compressor);
}

void BM_LibdeflateGzipDecompress(benchmark::State& state, TextFunction input) {
  const std::string& text = input();
  const std::vector<uint8_t> packed = GzipMember(text);
  std::vector<uint8_t> out(text.size());
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    // Passing a place for the length lets libdeflate accept output shorter than the buffer; with a
    // null pointer it would insist on filling it exactly.
    size_t length = 0;
    if (libdeflate_gzip_decompress(decompressor, packed.data(), packed.size(), out.data(),
                                   out.size(), &length) != LIBDEFLATE_SUCCESS) {
      state.SkipWithError("decompress failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(decompressor);
}

// ---------------------------------------------------------------- JSON

// Thirty user agents with five dates each.
const nimbus::Variant& PayloadTree() {
  static const kinly::NoDestructor<nimbus::Variant> tree([] {
    std::vector<nimbus::Variant> heartbeats;
    for (int i = 0; i < 30; ++i) {
      std::vector<nimbus::Variant> dates;
      // The fixed zero before the digit works for days 1 to 9 only; here it gives 2024-01-01 to
      // 2024-01-05.
      for (int d = 1; d <= 5; ++d) dates.emplace_back(std::string("2024-01-0") + std::to_string(d));
      // The order in which the keys are written comes from the map's sorting, not from the order
      // here. nlohmann-json sorts its object keys as well, and the check in main relies on both
      // orders agreeing.
      heartbeats.emplace_back(std::map<nimbus::Variant, nimbus::Variant>{
          {nimbus::Variant("agent"), nimbus::Variant("core/1.2 dart/3." + std::to_string(i))},
          {nimbus::Variant("dates"), nimbus::Variant(std::move(dates))}});
    }
    return nimbus::Variant(std::map<nimbus::Variant, nimbus::Variant>{
        {nimbus::Variant("heartbeats"), nimbus::Variant(std::move(heartbeats))},
        {nimbus::Variant("version"), nimbus::Variant("2")}});
  }());
  return *tree;
}

const std::string& PayloadJson() {
  // This text is the input of both JSON parsers and the small gzip input, and main compares
  // nlohmann-json's dump with it.
  static const kinly::NoDestructor<std::string> text(nimbus::JsonFromVariant(PayloadTree()));
  return *text;
}

// The same tree parsed by nlohmann-json (its dump gives the same text).
const nlohmann::json& PayloadNlohmann() {
  static const kinly::NoDestructor<nlohmann::json> json(nlohmann::json::parse(PayloadJson()));
  return *json;
}

void BM_JsonFromVariant(benchmark::State& state) {
  // The tree exists before the timing starts, because the check in main has already built it. A
  // round covers writing the text and freeing the returned string.
  for (auto _ : state) benchmark::DoNotOptimize(nimbus::JsonFromVariant(PayloadTree()));
}

void BM_FlexbufferFromVariant(benchmark::State& state) {
  // Has no peer row in the closing table, so its figure stands alone.
  for (auto _ : state) benchmark::DoNotOptimize(nimbus::FlexbufferFromVariant(PayloadTree()));
}

void BM_VariantFromJson(benchmark::State& state) {
  // Only a pointer is passed, so the end of the text has to be found from its terminating zero,
  // while the nlohmann peer receives a string that knows its size.
  for (auto _ : state) benchmark::DoNotOptimize(nimbus::VariantFromJson(PayloadJson().c_str()));
}

void BM_NlohmannDump(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PayloadNlohmann().dump());
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(PayloadJson()));
}

struct Base64Variant {
  const char* name;
  // Does the timed work in BM_Base64Encode, but only prepares the input in BM_Base64Decode.
  EncodeFunction encode;
};

// The names become the endings of the benchmark names. RegisterAll also spells out
// "BM_Base64Decode/Standard" as a literal, so renaming that entry means changing both places.
constexpr Base64Variant kBase64Variants[] = {
    {"Standard", nimbus::Base64Encode},
    {"StandardPadded", nimbus::Base64EncodeWithPadding},
    {"UrlSafe", nimbus::Base64EncodeUrlSafe},
    {"UrlSafePadded", nimbus::Base64EncodeUrlSafeWithPadding},
};

// Registers the benchmarks and returns the rows that pair each one with its peer. Rows refer to
// benchmarks purely by name, so their strings must match the registered ones exactly. Registration
// keeps its own copies of names and arguments, which is why local strings are enough here.
std::vector<kinly_bench::PeerRow> RegisterAll() {
  std::vector<kinly_bench::PeerRow> rows;
  benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy);
  benchmark::RegisterBenchmark("BM_OpensslEncodeBlock", BM_OpensslEncodeBlock);
  benchmark::RegisterBenchmark("BM_OpensslDecodeBlock", BM_OpensslDecodeBlock);
  for (const Base64Variant& variant : kBase64Variants) {
    const std::string encode = std::string("BM_Base64Encode/") + variant.name;
    const std::string decode = std::string("BM_Base64Decode/") + variant.name;
    benchmark::RegisterBenchmark(encode.c_str(), BM_Base64Encode, variant.encode);
    benchmark::RegisterBenchmark(decode.c_str(), BM_Base64Decode, variant.encode);
    // All four variants are set against the same OpenSSL figure, since EVP_EncodeBlock has just
    // the standard padded form. The division is in floating point and gives about 0.667.
    rows.push_back({std::string("Base64 encode 1 MiB, ") + variant.name + " vs OpenSSL EVP", encode,
                    "BM_OpensslEncodeBlock", 1 / 1.5});
    rows.push_back({std::string("Base64 decode 1 MiB, ") + variant.name + " vs OpenSSL EVP", decode,
                    "BM_OpensslDecodeBlock", 1 / 1.5});
  }
  // A second pass puts the memcpy rows after all the OpenSSL rows. They carry 0 as their last
  // value, as do the libdeflate rows further down.
  for (const Base64Variant& variant : kBase64Variants) {
    rows.push_back({std::string("Base64 encode 1 MiB, ") + variant.name + " vs memcpy",
                    std::string("BM_Base64Encode/") + variant.name, "BM_Memcpy", 0});
  }
  rows.push_back({"Base64 decode 1 MiB, Standard vs memcpy", "BM_Base64Decode/Standard",
                  "BM_Memcpy", 0});
  struct GzipInput {
    const char* name;  // benchmark name suffix
    const char* label;
    TextFunction text;
  };
  const GzipInput inputs[] = {{"Text", "1.5 MB text", Text},
                              {"Payload", "payload JSON", PayloadJson}};
  for (const GzipInput& input : inputs) {
    const std::string suffix = std::string("/") + input.name;
    // The positions matter below: 0 to 2 compress with our codec, zlib and libdeflate, and 3 to 5
    // decompress in the same order. For the first input, names[1] is "BM_ZlibGzipDeflate/Text" and
    // names[4] is "BM_ZlibGzipInflate/Text".
    const std::string names[] = {"BM_GzipCompress" + suffix,    "BM_ZlibGzipDeflate" + suffix,
                                 "BM_LibdeflateGzipCompress" + suffix,
                                 "BM_GzipUncompress" + suffix,  "BM_ZlibGzipInflate" + suffix,
                                 "BM_LibdeflateGzipDecompress" + suffix};
    benchmark::RegisterBenchmark(names[0].c_str(), BM_GzipCompress, input.text);
    benchmark::RegisterBenchmark(names[1].c_str(), BM_ZlibGzipDeflate, input.text);
    benchmark::RegisterBenchmark(names[2].c_str(), BM_LibdeflateGzipCompress, input.text);
    benchmark::RegisterBenchmark(names[3].c_str(), BM_GzipUncompress, input.text);
    benchmark::RegisterBenchmark(names[4].c_str(), BM_ZlibGzipInflate, input.text);
    benchmark::RegisterBenchmark(names[5].c_str(), BM_LibdeflateGzipDecompress, input.text);
    const std::string label = input.label;
    rows.push_back({"gzip Compress, " + label + " vs zlib gzip deflate", names[0], names[1], 1.02});
    rows.push_back({"gzip Uncompress, " + label + " vs zlib gzip inflate", names[3], names[4],
                    1.02});
    rows.push_back({"gzip Compress, " + label + " vs libdeflate level 6", names[0], names[2], 0});
    rows.push_back({"gzip Uncompress, " + label + " vs libdeflate", names[3], names[5], 0});
  }
  benchmark::RegisterBenchmark("BM_JsonFromVariant", BM_JsonFromVariant);
  benchmark::RegisterBenchmark("BM_NlohmannDump", BM_NlohmannDump);
  benchmark::RegisterBenchmark("BM_VariantFromJson", BM_VariantFromJson);
  benchmark::RegisterBenchmark("BM_NlohmannParse", BM_NlohmannParse);
  benchmark::RegisterBenchmark("BM_FlexbufferFromVariant", BM_FlexbufferFromVariant);
  rows.push_back({"JsonFromVariant, payload tree vs nlohmann dump", "BM_JsonFromVariant",
                  "BM_NlohmannDump", 0.5});
  rows.push_back({"VariantFromJson, same text vs nlohmann parse", "BM_VariantFromJson",
                  "BM_NlohmannParse", 1 / 1.5});
  return rows;
}

}  // namespace

// Flags are read first, then the payload is checked, and only then are the benchmarks registered
// and run.
int main(int argc, char** argv) {
  if (!kinly_bench::ReadBenchmarkFlags(&argc, argv)) return 1;
  // The JSON rows are a fair comparison only if both libraries write the same bytes, so any
  // difference ends the program before measuring. The check also builds the shared payload objects
  // ahead of the timed loops.
  if (PayloadNlohmann().dump() != PayloadJson()) {
    std::fprintf(stderr, "nlohmann-json writes the payload tree differently from us\n");
    return 1;
  }
  return kinly_bench::RunWithPeerTable(RegisterAll());
}
