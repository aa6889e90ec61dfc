// Standard message codec: encode and decode of a 1 MiB list of mixed values,
// with memcpy of the same number of bytes as the baseline, measured in the
// same run. Prints codec time / memcpy time for encode and decode.
//
//   build/host-release/bench/standard_codec_benchmark

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"

namespace {

constexpr size_t kTargetBytes = 1 << 20;

// A list of mixed values whose encoding is just over 1 MiB: integers of both
// widths, doubles (with padding), short strings, byte and typed lists, maps.
const flutter::EncodableValue& MixedList() {
  static const flutter::EncodableValue* const list = [] {
    const auto& codec = flutter::StandardMessageCodec::GetInstance();
    auto* result = new flutter::EncodableValue(flutter::EncodableList{});
    auto& values = std::get<flutter::EncodableList>(*result);
    int i = 0;
    while (codec.EncodeMessage(*result)->size() < kTargetBytes) {
      for (const int end = i + 256; i < end; ++i) {
        values.emplace_back(int32_t{i});
        values.emplace_back(int64_t{i} * 1000000007LL);
        values.emplace_back(i * 0.25);
        values.emplace_back("item number " + std::to_string(i));
        values.emplace_back(std::vector<uint8_t>(48, static_cast<uint8_t>(i)));
        values.emplace_back(std::vector<double>(4, i * 1.5));
        values.emplace_back(flutter::EncodableMap{
            {flutter::EncodableValue("id"), flutter::EncodableValue(int32_t{i})},
            {flutter::EncodableValue("ok"), flutter::EncodableValue(i % 2 == 0)}});
      }
    }
    return result;
  }();
  return *list;
}

const std::vector<uint8_t>& EncodedMixedList() {
  static const std::vector<uint8_t>* const bytes =
      flutter::StandardMessageCodec::GetInstance().EncodeMessage(MixedList()).release();
  return *bytes;
}

void BM_Encode(benchmark::State& state) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  const flutter::EncodableValue& value = MixedList();
  for (auto _ : state) {
    auto bytes = codec.EncodeMessage(value);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * EncodedMixedList().size());
}

void BM_Decode(benchmark::State& state) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  const std::vector<uint8_t>& bytes = EncodedMixedList();
  for (auto _ : state) {
    auto value = codec.DecodeMessage(bytes);
    if (!value) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& source = EncodedMixedList();
  std::vector<uint8_t> destination(source.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * source.size());
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);

// Keeps each benchmark's CPU time per iteration so that main can print
// ratios (CPU time, because the machine is shared and wall time is noisy).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("message: %zu bytes, %zu values\n", EncodedMixedList().size(),
              std::get<flutter::EncodableList>(MixedList()).size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double memcpy_time = reporter.Time("BM_Memcpy");
  if (memcpy_time > 0) {
    if (reporter.Time("BM_Encode") > 0) {
      std::printf("encode / memcpy: %.1fx\n", reporter.Time("BM_Encode") / memcpy_time);
    }
    if (reporter.Time("BM_Decode") > 0) {
      std::printf("decode / memcpy: %.1fx\n", reporter.Time("BM_Decode") / memcpy_time);
    }
  }
  benchmark::Shutdown();
  return 0;
}
