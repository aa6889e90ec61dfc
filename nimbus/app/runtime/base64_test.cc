#include "nimbus/app/runtime/base64.h"

#include <string>

#include "gtest/gtest.h"

namespace nimbus {
namespace {

struct EncodeCase {
  std::string plain;
  const char* standard;         // Base64Encode
  const char* standard_padded;  // Base64EncodeWithPadding
  const char* url_safe;         // Base64EncodeUrlSafe
  const char* url_safe_padded;  // Base64EncodeUrlSafeWithPadding
};

const EncodeCase kEncodeCases[] = {
    // RFC 4648 section 10.
    {"", "", "", "", ""},
    {"f", "Zg", "Zg==", "Zg", "Zg=="},
    {"fo", "Zm8", "Zm8=", "Zm8", "Zm8="},
    {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg", "Zm9vYg==", "Zm9vYg", "Zm9vYg=="},
    {"fooba", "Zm9vYmE", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
    // Values 62 and 63 differ between the alphabets.
    {std::string("\xFB\xFF\xBF", 3), "+/+/", "+/+/", "-_-_", "-_-_"},
    {std::string("\xFB\xF0", 2), "+/A", "+/A=", "-_A", "-_A="},
    {std::string("\xFF", 1), "/w", "/w==", "_w", "_w=="},
    // Zero bytes are data like any other.
    {std::string("\0\0\0\0", 4), "AAAAAA", "AAAAAA==", "AAAAAA", "AAAAAA=="},
};

TEST(Base64Test, EncodesEveryVariantAndDecodesEachBack) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE("plain size " + std::to_string(c.plain.size()) + ", " + c.standard_padded);
    struct {
      bool (*encode)(const std::string&, std::string*);
      const char* expected;
    } encoders[] = {
        {Base64Encode, c.standard},
        {Base64EncodeWithPadding, c.standard_padded},
        {Base64EncodeUrlSafe, c.url_safe},
        {Base64EncodeUrlSafeWithPadding, c.url_safe_padded},
    };
    for (const auto& e : encoders) {
      std::string encoded = "left over";
      ASSERT_TRUE(e.encode(c.plain, &encoded));
      EXPECT_EQ(encoded, e.expected);
      std::string decoded = "left over";
      ASSERT_TRUE(Base64Decode(encoded, &decoded)) << encoded;
      EXPECT_EQ(decoded, c.plain);
      EXPECT_EQ(GetBase64DecodedSize(encoded), c.plain.size()) << encoded;
    }
    EXPECT_EQ(GetBase64EncodedSize(c.plain), std::string(c.standard_padded).size());
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t length : {0, 1, 2, 3, 4, 5, 100, 254, 255, 256}) {
    const std::string plain = all.substr(all.size() - length);
    std::string encoded;
    std::string decoded;
    ASSERT_TRUE(Base64EncodeUrlSafe(plain, &encoded));
    EXPECT_EQ(encoded.size(), (plain.size() * 4 + 2) / 3);
    ASSERT_TRUE(Base64Decode(encoded, &decoded));
    EXPECT_EQ(decoded, plain);
  }
}

TEST(Base64Test, AcceptsMixedAlphabetsAndPartialPadding) {
  struct {
    const char* encoded;
    std::string plain;
  } cases[] = {
      {"+_-/", std::string("\xFB\xFF\xBF", 3)},
      {"Zg=", "f"},  // A short last group is completed with '='.
      {"Zm8", "fo"},
      {"Zm9vYg=", "foob"},
  };
  for (const auto& c : cases) {
    std::string decoded;
    EXPECT_TRUE(Base64Decode(c.encoded, &decoded)) << c.encoded;
    EXPECT_EQ(decoded, c.plain) << c.encoded;
  }
}

TEST(Base64Test, RejectsInvalidInputAndLeavesOutputAlone) {
  const std::string invalid[] = {
      "Z",                         // remainder 1
      "Zm9vY",                     // remainder 1 (five characters)
      "Zm9vY===",                  // '=' in second position of a group
      "=m9v",                      // '=' in first position
      "Zm=v",                      // '=' in third position without a fourth
      "Zg==Zm9v",                  // padding in a group that is not the last
      "Zm8=Zm8=",                  // likewise, with one '='
      "Zh",                        // discarded bits set (one byte)
      "Zh==",                      // the same, padded
      "Zm9",                       // discarded bits set (two bytes)
      "Zm9=",                      // the same, padded
      "Zm9v Yg",                   // blank
      "Zm9v\nYmFy",                // line break
      "Zm9*",                      // not in either alphabet
      std::string("Zm\0v", 4),     // zero byte
      "Zm9\x80",                   // bytes >= 0x80
      "\xC3\xA9\x41\x41",
      "Zm9\xFF",
  };
  for (const std::string& input : invalid) {
    std::string decoded = "unchanged";
    EXPECT_FALSE(Base64Decode(input, &decoded)) << input;
    EXPECT_EQ(decoded, "unchanged") << input;
  }
}

TEST(Base64Test, MissingOutputFails) {
  EXPECT_FALSE(Base64Encode("foo", nullptr));
  EXPECT_FALSE(Base64EncodeWithPadding("foo", nullptr));
  EXPECT_FALSE(Base64EncodeUrlSafe("foo", nullptr));
  EXPECT_FALSE(Base64EncodeUrlSafeWithPadding("foo", nullptr));
  EXPECT_FALSE(Base64Decode("Zm9v", nullptr));
}

TEST(Base64Test, InputAndOutputMayBeTheSameString) {
  std::string text = "fooba";
  ASSERT_TRUE(Base64EncodeWithPadding(text, &text));
  EXPECT_EQ(text, "Zm9vYmE=");
  ASSERT_TRUE(Base64Decode(text, &text));
  EXPECT_EQ(text, "fooba");
  ASSERT_TRUE(Base64EncodeUrlSafe(text, &text));
  EXPECT_EQ(text, "Zm9vYmE");
  // A failed in-place decode leaves the text as it was.
  text = "Zh==";
  EXPECT_FALSE(Base64Decode(text, &text));
  EXPECT_EQ(text, "Zh==");
}

TEST(Base64Test, DecodedSizeFollowsLengthAndPadding) {
  struct {
    const char* encoded;
    size_t size;
  } cases[] = {
      {"", 0},        {"Zm9v", 3},   {"Zm8=", 2}, {"Zg==", 1}, {"Zm8", 2},
      {"Zg", 1},      {"Zm9vY", 0},  // remainder 1: no valid input has it
      {"Zm9vYmFy", 6}, {"Zg=", 2},   // partial padding: an upper bound
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetBase64DecodedSize(c.encoded), c.size) << c.encoded;
  }
}

}  // namespace
}  // namespace nimbus
