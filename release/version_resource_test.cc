/*
 * Exercises version parsing and block rewriting on a block built in memory. SampleBlock gives a
 * node tree, SerializeVersionBlock turns it into bytes, and the block tests hand those bytes,
 * whole or damaged, to ParseVersionBlock or SetBlockVersion. Expected texts go through the same
 * Utf16 helper that built the sample, so both sides agree on encoding and terminator. No state is
 * shared between tests.
 */
#include "release/version_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace kinly {
namespace {

std::string Utf16(const std::string& ascii) {
  std::string bytes;
  // Braces make a two-byte string, the character and a zero, which is its little-endian UTF-16
  // form for ASCII only. The round brackets below mean a count instead: two zero bytes as the
  // terminator. "1.0" becomes 8 bytes.
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes + std::string(2, '\0');
}

VersionNode Text(const std::u16string& key, const std::string& value) {
  return VersionNode{key, true, Utf16(value), {}};
}

// A block as a resource compiler writes it: the fixed part for 1.0.47.724,
// one string table, and the translation list.
VersionNode SampleBlock() {
  std::string fixed(52, '\0');
  // Each version word packs two numbers, the first in the high half: 0x002F02D4 is 47 and 724.
  // Words 2 and 3 hold the file version, 4 and 5 the product version; the bytes after the six
  // words stay zero.
  const uint32_t words[] = {0xFEEF04BD, 0x00010000, 0x00010000, 0x002F02D4, 0x00010000, 0x002F02D4};
  for (size_t w = 0; w < 6; ++w) {
    for (size_t b = 0; b < 4; ++b) fixed[w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xff);
  }
  VersionNode table{u"040904e4", true, "", {Text(u"CompanyName", "kinly developers"),
                                            Text(u"FileVersion", "1.0.47+724"),
                                            Text(u"OriginalFilename", "kinly.exe"),
                                            Text(u"ProductVersion", "1.0.47+724")}};
  VersionNode strings{u"StringFileInfo", true, "", {table}};
  // Read as little-endian pairs these bytes are 0x0409 and 0x04E4, matching the table's key
  // 040904e4.
  VersionNode translation{u"Translation", false, std::string("\x09\x04\xe4\x04", 4), {}};
  VersionNode var{u"VarFileInfo", true, "", {translation}};
  return VersionNode{u"VS_VERSION_INFO", false, fixed, {strings, var}};
}

uint32_t FixedWord(const VersionNode& root, size_t index) {
  uint32_t value = 0;
  // Builds the word from its highest byte down. Without the cast to uint8_t, a byte such as 0xD4
  // could be sign-extended and overwrite the bits above it.
  for (int b = 3; b >= 0; --b) value = (value << 8) | static_cast<uint8_t>(root.value[index * 4 + b]);
  return value;
}

TEST(ProductVersionTest, ReadsOnlyTheFourPartForm) {
  struct Case {
    const char* text;
    bool ok;
    std::array<uint16_t, 4> numbers;
  };
  const Case cases[] = {
      {"1.0.47+724", true, {1, 0, 47, 724}},
      {"0.0.0+0", true, {0, 0, 0, 0}},
      {"65535.65535.65535+65535", true, {65535, 65535, 65535, 65535}},
      {"1.0.47", false, {}},
      {"1.0.47.724", false, {}},
      {"1.0.47+", false, {}},
      {"1..47+724", false, {}},
      {"1.0.65536+1", false, {}},
      {"1.0.47+724 ", false, {}},
      {"-1.0.47+724", false, {}},
      {"1.0.47+724+1", false, {}},
      {"", false, {}},
      {"1.0.000000047+1", false, {}},
  };
  for (const Case& c : cases) {
    ProductVersion version;
    version.text = "unchanged";
    EXPECT_EQ(ParseProductVersion(c.text, &version), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(version.numbers, c.numbers) << c.text;
      EXPECT_EQ(version.text, c.text);
    } else {
      EXPECT_EQ(version.text, "unchanged") << c.text;
    }
  }
}

TEST(VersionBlockTest, SerializedBlockParsesBackUnchanged) {
  const std::string bytes = SerializeVersionBlock(SampleBlock());
  EXPECT_EQ(bytes.size() % 4, 0u);
  VersionNode root;
  ASSERT_TRUE(ParseVersionBlock(bytes, &root));
  EXPECT_EQ(SerializeVersionBlock(root), bytes);
  ASSERT_EQ(root.children.size(), 2u);
  ASSERT_EQ(root.children[0].children.size(), 1u);
  EXPECT_EQ(root.children[0].children[0].children.size(), 4u);
}

// Texts of other lengths move every later node; the block must stay
// well-formed and keep the other values.
TEST(VersionBlockTest, SetsNumbersAndBothTextsOfAnyLength) {
  const std::string before = SerializeVersionBlock(SampleBlock());
  // 7, 10 and 22 characters against the sample's 10, so the texts shrink, keep their length and
  // grow.
  for (const char* text : {"2.1.3+4", "1.0.48+725", "12345.6789.65535+65535"}) {
    ProductVersion version;
    ASSERT_TRUE(ParseProductVersion(text, &version));
    std::string after;
    ASSERT_TRUE(SetBlockVersion(before, version, &after)) << text;
    VersionNode root;
    ASSERT_TRUE(ParseVersionBlock(after, &root)) << text;
    const auto& n = version.numbers;
    // Widened before the shift, since 65535 shifted by 16 does not fit a signed int. For 2.1.3+4
    // the two words are 0x00020001 and 0x00030004.
    EXPECT_EQ(FixedWord(root, 2), (uint32_t{n[0]} << 16) | n[1]);
    EXPECT_EQ(FixedWord(root, 3), (uint32_t{n[2]} << 16) | n[3]);
    EXPECT_EQ(FixedWord(root, 4), FixedWord(root, 2));
    EXPECT_EQ(FixedWord(root, 5), FixedWord(root, 3));
    const auto& table = root.children[0].children[0].children;
    EXPECT_EQ(table[0].value, Utf16("kinly developers"));
    EXPECT_EQ(table[1].value, Utf16(text));
    EXPECT_EQ(table[2].value, Utf16("kinly.exe"));
    EXPECT_EQ(table[3].value, Utf16(text));
    EXPECT_EQ(root.children[1].children[0].value, std::string("\x09\x04\xe4\x04", 4));
  }
}

TEST(VersionBlockTest, RejectsDamagedBlocks) {
  const std::string good = SerializeVersionBlock(SampleBlock());
  std::string longer_than_data = good;
  // The first two bytes are the root's own length, so this claims 65535 bytes.
  longer_than_data[0] = static_cast<char>(0xff);
  longer_than_data[1] = static_cast<char>(0xff);
  std::string wrong_signature = good;
  // The 6-byte header and the key end at 38 and padding moves the value to 40, so this flips a bit
  // in the signature's first byte.
  wrong_signature[40] ^= 1;  // Inside the fixed part (after the 32-byte key).
  VersionNode other_key = SampleBlock();
  other_key.key = u"VS_VERSION_INFX";
  VersionNode short_fixed = SampleBlock();
  // Four bytes short of the 52-byte fixed part.
  short_fixed.value.resize(48);
  const std::string cases[] = {
      "",
      good.substr(0, 5),
      good.substr(0, good.size() - 4),
      longer_than_data,
      wrong_signature,
      SerializeVersionBlock(other_key),
      SerializeVersionBlock(short_fixed),
  };
  ProductVersion version;
  ASSERT_TRUE(ParseProductVersion("2.0.0+1", &version));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string out = "unchanged";
    EXPECT_FALSE(SetBlockVersion(cases[i], version, &out)) << "case " << i;
    EXPECT_EQ(out, "unchanged") << "case " << i;
  }
}

}  // namespace
}  // namespace kinly
