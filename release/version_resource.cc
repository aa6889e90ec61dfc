/*
 * Parses a Windows version resource into a tree of nodes, changes its version and turns the tree
 * back into bytes. SetBlockVersion runs the whole path: it parses and checks the block, patches
 * the numbers in the root's binary value, replaces the version texts throughout the tree and
 * serializes the result. Lengths and padding are computed afresh on writing, so a new text may be
 * longer or shorter than the old one. ParseProductVersion supplies the version from its text form.
 */
#include "release/version_resource.h"

#include <cstring>
#include <vector>

namespace kinly {
namespace {

uint16_t ReadU16(const std::string& bytes, size_t at) {
  // The casts to uint8_t matter where char is signed: a byte such as 0xBD would otherwise extend
  // its sign into the high byte.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

void WriteU16(std::string* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xff);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

void WriteU32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Parses the node at `at` (relative to the block, 4-aligned) that ends at
// most at `limit`.
bool ParseNode(const std::string& block, size_t at, size_t limit, VersionNode* node) {
  // A node starts with three 16-bit words: its whole length, the length of its value and its type.
  if (at + 6 > limit) return false;
  const size_t length = ReadU16(block, at);
  const size_t value_length = ReadU16(block, at + 2);
  const uint16_t type = ReadU16(block, at + 4);
  if (length < 6 || at + length > limit || type > 1) return false;
  const size_t end = at + length;
  size_t cursor = at + 6;
  node->key.clear();
  for (;;) {
    if (cursor + 2 > end) return false;
    const char16_t c = ReadU16(block, cursor);
    cursor += 2;
    if (c == 0) break;
    node->key.push_back(c);
  }
  cursor = Align4(cursor);
  node->text = type == 1;
  // A text's length counts UTF-16 units, a binary value's bytes.
  const size_t value_bytes = node->text ? value_length * 2 : value_length;
  if (value_bytes > 0) {
    if (cursor + value_bytes > end) return false;
    node->value = block.substr(cursor, value_bytes);
    cursor = Align4(cursor + value_bytes);
  } else {
    node->value.clear();
  }
  node->children.clear();
  while (cursor < end) {
    VersionNode child;
    if (!ParseNode(block, cursor, end, &child)) return false;
    // A child's length leaves out the padding after it, hence the rounding. It is at least 6, as
    // ParseNode has checked, so the loop moves forward.
    cursor = Align4(cursor + ReadU16(block, cursor));
    node->children.push_back(std::move(child));
  }
  return true;
}

void AppendNode(const VersionNode& node, std::string* out) {
  const size_t start = out->size();
  // Space for the header, which is filled in last because the length is known only once the
  // children are written.
  out->append(6, '\0');
  for (char16_t c : node.key) {
    out->push_back(static_cast<char>(c & 0xff));
    out->push_back(static_cast<char>(c >> 8));
  }
  out->append(2, '\0');
  out->resize(Align4(out->size()), '\0');
  out->append(node.value);
  for (const VersionNode& child : node.children) {
    // Padding is written before a child, not after it, so it counts towards the parent's length
    // but not towards that of the preceding sibling.
    out->resize(Align4(out->size()), '\0');
    AppendNode(child, out);
  }
  WriteU16(out, start, static_cast<uint16_t>(out->size() - start));
  // For the text "1.2.3+4" the value has 7 characters and a terminator, 16 bytes, and the length
  // written is 8.
  WriteU16(out, start + 2, static_cast<uint16_t>(node.text ? node.value.size() / 2 : node.value.size()));
  WriteU16(out, start + 4, node.text ? 1 : 0);
}

std::string Utf16Text(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  bytes.append(2, '\0');
  return bytes;
}

void SetStrings(VersionNode* node, const std::string& text) {
  if (node->text && (node->key == u"FileVersion" || node->key == u"ProductVersion")) {
    node->value = Utf16Text(text);
  }
  for (VersionNode& child : node->children) SetStrings(&child, text);
}

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;

}  // namespace

bool ParseProductVersion(const std::string& text, ProductVersion* version) {
  ProductVersion parsed;
  size_t part = 0;
  uint32_t value = 0;
  size_t digits = 0;
  // Runs one step past the end, where the '\0' closes the last number. "3.8.1+12" gives 3, 8, 1
  // and 12, while "3.8.1" fails because a '+' is expected after the third number.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit, so the value cannot overflow. The digit limit also refuses long
      // runs of leading zeros, such as 000001.
      if (value > 65535 || ++digits > 5) return false;
      continue;
    }
    const char expected = part < 2 ? '.' : part == 2 ? '+' : '\0';
    if (digits == 0 || c != expected) return false;
    parsed.numbers[part++] = static_cast<uint16_t>(value);
    value = 0;
    digits = 0;
  }
  parsed.text = text;
  *version = parsed;
  return true;
}

bool ParseVersionBlock(const std::string& block, VersionNode* root) {
  if (!ParseNode(block, 0, block.size(), root)) return false;
  if (root->key != u"VS_VERSION_INFO" || root->text || root->value.size() != kFixedInfoSize) return false;
  uint32_t signature = 0;
  // The signature is stored low byte first, so it is put together from the fourth byte down.
  for (int i = 3; i >= 0; --i) signature = (signature << 8) | static_cast<uint8_t>(root->value[i]);
  return signature == kFixedInfoSignature;
}

std::string SerializeVersionBlock(const VersionNode& root) {
  std::string out;
  AppendNode(root, &out);
  return out;
}

bool SetBlockVersion(const std::string& block, const ProductVersion& version, std::string* out) {
  VersionNode root;
  if (!ParseVersionBlock(block, &root)) return false;
  const auto& n = version.numbers;
  // Each word packs two numbers: 3.8.1+12 gives 0x00030008 here and 0x0001000C in the low word.
  const uint32_t high = (uint32_t{n[0]} << 16) | n[1];
  const uint32_t low = (uint32_t{n[2]} << 16) | n[3];
  // VS_FIXEDFILEINFO: signature, structure version, then file version (MS,
  // LS) and product version (MS, LS).
  WriteU32(&root.value, 8, high);
  // The offsets used here end at byte 24, within the 52 bytes that ParseVersionBlock requires of
  // the value.
  WriteU32(&root.value, 12, low);
  WriteU32(&root.value, 16, high);
  WriteU32(&root.value, 20, low);
  SetStrings(&root, version.text);
  *out = SerializeVersionBlock(root);
  return true;
}

}  // namespace kinly
