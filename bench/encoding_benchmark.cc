// Encodings and variant conversions, each beside a baseline measured in the
// same run: Base64 of 1 MiB against memcpy of the same bytes, gzip members
// against zlib's own one-shot calls on the same text, and the JSON and
// FlexBuffers writers on a tree shaped like the heartbeat payload. Prints the
// ratios at the end.
//
//   build/host-release/bench/encoding_benchmark

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nimbus/app/runtime/base64.h"
#include "nimbus/app/runtime/variant.h"
#include "nimbus/app/runtime/variant_flexbuffers.h"
#include "nimbus/app/runtime/variant_json.h"
#include "nimbus/app/runtime/zlib_codec.h"

namespace {

const std::string& Noise() {
  static const std::string* const bytes = [] {
    auto* s = new std::string(1 << 20, '\0');
    uint32_t state = 1;
    for (char& c : *s) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    return s;
  }();
  return *bytes;
}

// About 1.5 MB of repetitive JSON-like text.
const std::string& Text() {
  static const std::string* const text = [] {
    auto* s = new std::string;
    for (int i = 0; i < 40000; ++i) {
      *s += "{\"agent\":\"core/1.2 heartbeat " + std::to_string(i % 97) + "\"}";
    }
    return s;
  }();
  return *text;
}

const std::string& Encoded() {
  static const std::string* const encoded = [] {
    auto* s = new std::string;
    nimbus::Base64EncodeUrlSafe(Noise(), s);
    return s;
  }();
  return *encoded;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<char> copy(Noise().size());
  for (auto _ : state) {
    std::memcpy(copy.data(), Noise().data(), Noise().size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_Base64Encode(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    nimbus::Base64EncodeUrlSafe(Noise(), &out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Base64Decode(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    nimbus::Base64Decode(Encoded(), &out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_ZlibCompress2(benchmark::State& state) {
  std::vector<uint8_t> buffer(compressBound(Text().size()) + 32);
  for (auto _ : state) {
    uLongf length = buffer.size();
    compress2(buffer.data(), &length, reinterpret_cast<const Bytef*>(Text().data()),
              Text().size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_GzipCompress(benchmark::State& state) {
  std::vector<uint8_t> buffer(compressBound(Text().size()) + 32);
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(buffer.size());
    zlib.Compress(buffer.data(), &length, reinterpret_cast<const uint8_t*>(Text().data()),
                  static_cast<uint32_t>(Text().size()));
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_ZlibUncompress(benchmark::State& state) {
  std::vector<uint8_t> packed(compressBound(Text().size()) + 32);
  uLongf packed_length = packed.size();
  compress2(packed.data(), &packed_length, reinterpret_cast<const Bytef*>(Text().data()),
            Text().size(), Z_DEFAULT_COMPRESSION);
  std::vector<uint8_t> out(Text().size());
  for (auto _ : state) {
    uLongf length = out.size();
    uncompress(out.data(), &length, packed.data(), packed_length);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_GzipUncompress(benchmark::State& state) {
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::vector<uint8_t> packed(compressBound(Text().size()) + 32);
  uint32_t packed_length = static_cast<uint32_t>(packed.size());
  zlib.Compress(packed.data(), &packed_length, reinterpret_cast<const uint8_t*>(Text().data()),
                static_cast<uint32_t>(Text().size()));
  std::vector<uint8_t> out(Text().size());
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(out.size());
    zlib.Uncompress(out.data(), &length, packed.data(), packed_length);
    benchmark::DoNotOptimize(out.data());
  }
}

// Thirty user agents with five dates each.
const nimbus::Variant& PayloadTree() {
  static const nimbus::Variant* const tree = [] {
    std::vector<nimbus::Variant> heartbeats;
    for (int i = 0; i < 30; ++i) {
      std::vector<nimbus::Variant> dates;
      for (int d = 1; d <= 5; ++d) dates.emplace_back(std::string("2024-01-0") + std::to_string(d));
      heartbeats.emplace_back(std::map<nimbus::Variant, nimbus::Variant>{
          {nimbus::Variant("agent"), nimbus::Variant("core/1.2 dart/3." + std::to_string(i))},
          {nimbus::Variant("dates"), nimbus::Variant(std::move(dates))}});
    }
    return new nimbus::Variant(std::map<nimbus::Variant, nimbus::Variant>{
        {nimbus::Variant("heartbeats"), nimbus::Variant(std::move(heartbeats))},
        {nimbus::Variant("version"), nimbus::Variant("2")}});
  }();
  return *tree;
}

void BM_JsonFromVariant(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nimbus::JsonFromVariant(PayloadTree()));
}

void BM_FlexbufferFromVariant(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nimbus::FlexbufferFromVariant(PayloadTree()));
}

void BM_VariantFromJson(benchmark::State& state) {
  const std::string json = nimbus::JsonFromVariant(PayloadTree());
  for (auto _ : state) benchmark::DoNotOptimize(nimbus::VariantFromJson(json.c_str()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_ZlibCompress2);
BENCHMARK(BM_GzipCompress);
BENCHMARK(BM_ZlibUncompress);
BENCHMARK(BM_GzipUncompress);
BENCHMARK(BM_JsonFromVariant);
BENCHMARK(BM_FlexbufferFromVariant);
BENCHMARK(BM_VariantFromJson);

// Collects each benchmark's time per iteration and prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Print("Base64 encode / memcpy", "BM_Base64Encode", "BM_Memcpy");
    Print("Base64 decode / memcpy", "BM_Base64Decode", "BM_Memcpy");
    Print("gzip Compress / zlib compress2", "BM_GzipCompress", "BM_ZlibCompress2");
    Print("gzip Uncompress / zlib uncompress", "BM_GzipUncompress", "BM_ZlibUncompress");
  }

 private:
  void Print(const char* label, const char* a, const char* b) {
    if (times_.count(a) && times_.count(b) && times_[b] > 0) {
      std::printf("%-36s %.2f\n", label, times_[a] / times_[b]);
    }
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
