#include "nimbus/encoding/base64.h"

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

// The decoding rules written out one character at a time, as the reference
// for the decoder, which works on whole groups and words.
bool ReferenceDecode(const std::string& input, std::string* output) {
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return c == '=' ? -2 : -1;
  };
  if (input.size() % 4 == 1) return false;
  std::string result;
  for (size_t start = 0; start < input.size(); start += 4) {
    const bool last = start + 4 >= input.size();
    int v[4];
    for (size_t k = 0; k < 4; ++k) {
      v[k] = start + k < input.size() ? value(static_cast<unsigned char>(input[start + k])) : -2;
      if (v[k] == -1) return false;
    }
    if (v[0] == -2 || v[1] == -2 || (v[2] == -2 && v[3] != -2) || (v[3] == -2 && !last)) {
      return false;
    }
    result += static_cast<char>(v[0] << 2 | v[1] >> 4);
    if (v[2] == -2) {
      if ((v[1] & 0xF) != 0) return false;
      continue;
    }
    result += static_cast<char>((v[1] & 0xF) << 4 | v[2] >> 2);
    if (v[3] == -2) {
      if ((v[2] & 0x3) != 0) return false;
      continue;
    }
    result += static_cast<char>((v[2] & 0x3) << 6 | v[3]);
  }
  *output = result;
  return true;
}

void ExpectDecodesLikeReference(const std::string& input) {
  std::string expected = "unchanged";
  std::string decoded = "unchanged";
  const bool valid = ReferenceDecode(input, &expected);
  ASSERT_EQ(Base64Decode(input, &decoded), valid) << testing::PrintToString(input);
  ASSERT_EQ(decoded, expected) << testing::PrintToString(input);
}

// Every four-character group over characters that cover each class (both
// alphabets' last two, padding, bytes outside, low bits set or clear), at the
// start, inside and at the end of longer inputs, so that both the word-wide
// path and the last-group path see it; then every byte value at every
// position of a longer valid input.
TEST(Base64Test, DecoderAcceptsAndRejectsExactlyByTheRules) {
  const char kChars[] = {'A', 'B', 'Q', 'g', 'w', 'z', '0', '9', '+', '/', '-', '_', '=', '*',
                         '\0', '\x80'};
  const std::string valid = "Zm9vYmFyYmF6cXV4";  // 16 characters
  for (char a : kChars) {
    for (char b : kChars) {
      for (char c : kChars) {
        for (char d : kChars) {
          const std::string group = {a, b, c, d};
          ExpectDecodesLikeReference(group);
          ExpectDecodesLikeReference(group + valid);
          ExpectDecodesLikeReference(valid + group);
          ExpectDecodesLikeReference(valid.substr(0, 8) + group + valid);
          ExpectDecodesLikeReference(valid + group.substr(0, 3));
          ExpectDecodesLikeReference(valid + group.substr(0, 2));
        }
      }
    }
  }
  std::string plain;
  for (int i = 0; i < 40; ++i) plain += static_cast<char>(i * 37 + 11);
  for (auto encode : {Base64Encode, Base64EncodeWithPadding}) {
    std::string encoded;
    ASSERT_TRUE(encode(plain, &encoded));
    for (size_t position = 0; position < encoded.size(); ++position) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = encoded;
        changed[position] = static_cast<char>(byte);
        ExpectDecodesLikeReference(changed);
      }
    }
  }
}

// Lengths around the step sizes of the encoder (six bytes) and decoder (eight
// characters), every alphabet and padding variant, against a character-wise
// encoding of the same bytes.
TEST(Base64Test, EncodesEveryLengthLikeTheCharacterwiseForm) {
  const char* alphabets[] = {
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
  struct {
    bool (*encode)(const std::string&, std::string*);
    int alphabet;
    bool pad;
  } variants[] = {{Base64Encode, 0, false},
                  {Base64EncodeWithPadding, 0, true},
                  {Base64EncodeUrlSafe, 1, false},
                  {Base64EncodeUrlSafeWithPadding, 1, true}};
  for (size_t length = 0; length <= 70; ++length) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>(i * 97 + length * 13 + 5);
    for (const auto& v : variants) {
      std::string expected;
      uint32_t bits = 0;
      int count = 0;
      for (unsigned char c : plain) {
        bits = bits << 8 | c;
        count += 8;
        while (count >= 6) {
          count -= 6;
          expected += alphabets[v.alphabet][(bits >> count) & 0x3F];
        }
      }
      if (count > 0) expected += alphabets[v.alphabet][(bits << (6 - count)) & 0x3F];
      while (v.pad && expected.size() % 4 != 0) expected += '=';
      std::string encoded = "left over, longer than some outputs";
      ASSERT_TRUE(v.encode(plain, &encoded));
      EXPECT_EQ(encoded, expected) << "length " << length;
      std::string decoded;
      ASSERT_TRUE(Base64Decode(encoded, &decoded));
      EXPECT_EQ(decoded, plain);
    }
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
