// Runs the bridge message fuzzer's saved corpus as an ordinary test, so both
// configurations check every saved input without libFuzzer.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(BridgeMessageFuzzerReplayTest, EveryCorpusInputPasses) {
  const std::filesystem::path corpus(BRIDGE_FUZZ_CORPUS_DIR);
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++count;
  }
  // The seeds are checked in; an empty or unreadable folder means a broken setup.
  EXPECT_GE(count, 10u);
}

}  // namespace
