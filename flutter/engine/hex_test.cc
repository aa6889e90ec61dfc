/*
 * Checks that hex text and bytes convert both ways without loss and that malformed text is
 * refused.
 */
#include "flutter/engine/hex.h"

#include <gtest/gtest.h>

namespace flutter_standin {
namespace {

TEST(HexTest, RoundTripsEveryByteValue) {
  std::vector<uint8_t> all;
  // The counter is an int because a uint8_t would wrap at 256 and never end the loop.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  const std::string text = ToHex(all.data(), all.size());
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  std::vector<uint8_t> back;
  ASSERT_TRUE(ParseHex(text, &back));
  EXPECT_EQ(back, all);
}

TEST(HexTest, AcceptsUpperCaseAndRejectsBadText) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ParseHex("0AfF", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0a, 0xff}));
  for (const char* bad : {"", "0", "abc", "0g", "g0", "0 1", "-"}) {
    // Filled beforehand, so the emptiness check proves that ParseHex cleared it.
    bytes = {1};
    EXPECT_FALSE(ParseHex(bad, &bytes)) << bad;
    EXPECT_TRUE(bytes.empty()) << bad;
  }
}

}  // namespace
}  // namespace flutter_standin
