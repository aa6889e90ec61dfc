// Standard message codec: encode and decode of a 1 MiB list of mixed values,
// measured in the same run against memcpy of the same number of bytes and
// against nlohmann-json's CBOR writer and reader on the same tree. Prints a
// closing table (see peer_table.h); run with --benchmark_repetitions=3 for
// medians. Also prints how many bytes decoding the message allocates (a
// counting operator new), split by what the value tree is made of.
//
//   build/host-release/bench/standard_codec_benchmark --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "counting_allocator.h"
#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"
#include "peer_table.h"

namespace {

// One value tree feeds everything here: the encoded message is made from it, and so are a JSON
// copy of the tree and that copy's CBOR bytes. Each is a function-local static built on first use,
// so all benchmarks work on the same data. main prints the sizes first, which forces all four to
// exist before anything is timed. The memory report then decodes the message once and walks the
// resulting tree to split the counted bytes by kind.
constexpr size_t kTargetBytes = 1 << 20;

// A list of mixed values whose encoding is just over 1 MiB: integers of both
// widths, doubles (with padding), short strings, byte and typed lists, maps.
const flutter::EncodableValue& MixedList() {
  static const kinly::NoDestructor<flutter::EncodableValue> list([] {
    const auto& codec = flutter::StandardMessageCodec::GetInstance();
    flutter::EncodableValue result{flutter::EncodableList{}};
    // A reference into result, so that appending to values grows the very tree that the loop
    // condition encodes.
    auto& values = std::get<flutter::EncodableList>(result);
    int i = 0;
    // The size is tested by encoding the whole list again, so values are added in batches to keep
    // those encodings few. The message can therefore pass the target by up to one batch.
    while (codec.EncodeMessage(result)->size() < kTargetBytes) {
      // i carries on from batch to batch (0 to 255, then 256 to 511), and each i adds seven
      // values, 1792 per batch.
      for (const int end = i + 256; i < end; ++i) {
        values.emplace_back(int32_t{i});
        // i is widened before the multiplication: i = 3 already gives 3000000021, which does not
        // fit in 32 bits.
        values.emplace_back(int64_t{i} * 1000000007LL);
        values.emplace_back(i * 0.25);
        // From i = 1000 the text has 16 characters, so the list holds both strings that fit inside
        // the value and strings that need the heap.
        values.emplace_back("item number " + std::to_string(i));
        // The fill byte wraps at 256: i = 300 gives 44.
        values.emplace_back(std::vector<uint8_t>(48, static_cast<uint8_t>(i)));
        values.emplace_back(std::vector<double>(4, i * 1.5));
        // The keys have to be strings, because ToJson reads each key with std::get<std::string>,
        // which throws for any other type.
        values.emplace_back(flutter::EncodableMap{
            {flutter::EncodableValue("id"), flutter::EncodableValue(int32_t{i})},
            {flutter::EncodableValue("ok"), flutter::EncodableValue(i % 2 == 0)}});
      }
    }
    return result;
  }());
  return *list;
}

const std::vector<uint8_t>& EncodedMixedList() {
  static const kinly::NoDestructor<std::vector<uint8_t>> bytes(
      *flutter::StandardMessageCodec::GetInstance().EncodeMessage(MixedList()));
  return *bytes;
}

void BM_Encode(benchmark::State& state) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  const flutter::EncodableValue& value = MixedList();
  for (auto _ : state) {
    // The result is created and freed within each iteration, so its allocation is part of the
    // measured time.
    auto bytes = codec.EncodeMessage(value);
    benchmark::DoNotOptimize(bytes);
  }
  // Encode, decode and memcpy all report their rate against the encoded size, which makes their
  // bytes per second comparable.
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
  // Allocated and zero-filled before the loop, so the timed part is the copy alone, with no
  // allocation or first touch of the pages.
  std::vector<uint8_t> destination(source.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * source.size());
}

// The same tree for nlohmann-json: integers, doubles, strings, byte lists as
// CBOR byte strings, double lists as arrays, maps as objects.
nlohmann::json ToJson(const flutter::EncodableValue& value) {
  // The variant holds one alternative at a time, so the order of these tests does not affect the
  // result. Lists and maps recurse.
  if (const auto* i32 = std::get_if<int32_t>(&value)) return *i32;
  if (const auto* i64 = std::get_if<int64_t>(&value)) return *i64;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* u8 = std::get_if<std::vector<uint8_t>>(&value)) {
    // A plain vector would become an array of numbers; binary() keeps it as one byte string.
    return nlohmann::json::binary(*u8);
  }
  if (const auto* f64 = std::get_if<std::vector<double>>(&value)) return *f64;
  if (const auto* list = std::get_if<flutter::EncodableList>(&value)) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : *list) array.push_back(ToJson(element));
    return array;
  }
  if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, element] : *map) object[std::get<std::string>(key)] = ToJson(element);
    return object;
  }
  // Null ends up here, but so does any alternative without a branch above, such as a list of
  // int32_t. A new kind of value in MixedList needs its own branch, or the CBOR side would measure
  // a smaller tree.
  return nullptr;
}

const nlohmann::json& MixedJson() {
  static const kinly::NoDestructor<nlohmann::json> json(ToJson(MixedList()));
  return *json;
}

const std::vector<uint8_t>& MixedCbor() {
  static const kinly::NoDestructor<std::vector<uint8_t>> bytes(
      nlohmann::json::to_cbor(MixedJson()));
  return *bytes;
}

void BM_NlohmannToCbor(benchmark::State& state) {
  const nlohmann::json& json = MixedJson();
  for (auto _ : state) {
    auto bytes = nlohmann::json::to_cbor(json);
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_NlohmannFromCbor(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = MixedCbor();
  for (auto _ : state) {
    auto json = nlohmann::json::from_cbor(bytes);
    benchmark::DoNotOptimize(json);
  }
}

// What a decoded tree is made of, in heap bytes as requested from operator
// new (strings up to 15 characters live inside the value).
struct TreeBytes {
  size_t list_arrays = 0;  // the EncodableValues of lists
  size_t map_nodes = 0;    // one node per entry: key and value inside
  size_t strings = 0;
  size_t vectors = 0;  // byte and typed lists
  // The four kinds do not overlap, so the sum counts nothing twice.
  size_t total() const { return list_arrays + map_nodes + strings + vectors; }
};

// Adds only the heap memory a value owns, not the value itself, which lies in its parent's list
// array or map node and is counted there. Numbers and booleans thus add nothing. Capacity is used
// rather than size because it is what was requested.
void AddTreeBytes(const flutter::EncodableValue& value, TreeBytes* bytes) {
  using Node = std::_Rb_tree_node<std::pair<const flutter::EncodableValue, flutter::EncodableValue>>;
  if (const auto* s = std::get_if<std::string>(&value)) {
    // libstdc++ keeps up to 15 characters in place. Beyond that the buffer has one more byte for
    // the terminator: capacity 16 counts as 17.
    if (s->capacity() > 15) bytes->strings += s->capacity() + 1;
  } else if (const auto* u8 = std::get_if<std::vector<uint8_t>>(&value)) {
    bytes->vectors += u8->capacity();
  } else if (const auto* i32 = std::get_if<std::vector<int32_t>>(&value)) {
    bytes->vectors += i32->capacity() * 4;
  } else if (const auto* i64 = std::get_if<std::vector<int64_t>>(&value)) {
    bytes->vectors += i64->capacity() * 8;
  } else if (const auto* f64 = std::get_if<std::vector<double>>(&value)) {
    bytes->vectors += f64->capacity() * 8;
  } else if (const auto* f32 = std::get_if<std::vector<float>>(&value)) {
    bytes->vectors += f32->capacity() * 4;
  } else if (const auto* list = std::get_if<flutter::EncodableList>(&value)) {
    // Includes slots left unused by growth: a list of 5 values with capacity 8 counts 8.
    bytes->list_arrays += list->capacity() * sizeof(flutter::EncodableValue);
    for (const auto& element : *list) AddTreeBytes(element, bytes);
  } else if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) {
    // Node is libstdc++'s own map node type, so its size includes the tree links as well as the
    // key and value.
    bytes->map_nodes += map->size() * sizeof(Node);
    for (const auto& [key, element] : *map) {
      AddTreeBytes(key, bytes);
      AddTreeBytes(element, bytes);
    }
  }
}

void PrintDecodeMemory() {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  // Fetched before counting starts, so that building the message can't be counted as decoding.
  const std::vector<uint8_t>& bytes = EncodedMixedList();
  kinly_bench::AllocationCounts counts;
  // Declared outside the counting block, since the tree has to outlive it to be walked.
  std::unique_ptr<flutter::EncodableValue> value;
  {
    kinly_bench::CountAllocations counting(&counts);
    value = codec.DecodeMessage(bytes);
  }
  if (!value) return;
  TreeBytes tree;
  AddTreeBytes(*value, &tree);
  // DecodeMessage returns the root behind a pointer, so no list or map has accounted for it.
  tree.list_arrays += sizeof(flutter::EncodableValue);  // the message's own value
  const double size = static_cast<double>(bytes.size());
  // The last figure is what was counted but is not in the finished tree. It is subtracted as
  // signed numbers, so a tree total above the count prints as negative instead of wrapping.
  std::printf(
      "decode memory: %zu bytes in %zu allocations for a %zu-byte message = %.2fx its size "
      "(goal <= 5x)\n"
      "  value tree %zu bytes (%.2fx): list arrays %zu (%.2fx), map nodes %zu (%.2fx), "
      "strings %zu (%.2fx), byte and typed lists %zu (%.2fx); other %zd bytes\n",
      counts.bytes, counts.allocations, bytes.size(), static_cast<double>(counts.bytes) / size,
      tree.total(), tree.total() / size, tree.list_arrays, tree.list_arrays / size, tree.map_nodes,
      tree.map_nodes / size, tree.strings, tree.strings / size, tree.vectors, tree.vectors / size,
      static_cast<ptrdiff_t>(counts.bytes) - static_cast<ptrdiff_t>(tree.total()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);
BENCHMARK(BM_NlohmannToCbor);
BENCHMARK(BM_NlohmannFromCbor);

}  // namespace

int main(int argc, char** argv) {
  if (!kinly_bench::ReadBenchmarkFlags(&argc, argv)) return 1;
  // The value count covers the top-level list only; map entries are not included.
  std::printf("message: %zu bytes, %zu values; CBOR of the same tree: %zu bytes\n",
              EncodedMixedList().size(), std::get<flutter::EncodableList>(MixedList()).size(),
              MixedCbor().size());
  PrintDecodeMemory();
  // Rows refer to benchmarks by the function names registered above, so renaming a function means
  // changing its strings here too.
  return kinly_bench::RunWithPeerTable({
      {"standard codec encode, 1 MiB mixed list vs memcpy", "BM_Encode", "BM_Memcpy", 8},
      {"standard codec decode, same message vs memcpy", "BM_Decode", "BM_Memcpy", 50},
      {"standard codec encode vs nlohmann to_cbor", "BM_Encode", "BM_NlohmannToCbor", 1.0 / 3},
      {"standard codec decode vs nlohmann from_cbor", "BM_Decode", "BM_NlohmannFromCbor",
       1.0 / 3},
  });
}
