/*
 * Converts between raw bytes and base64 text in the standard and the URL-safe alphabet. The public
 * encoders differ only in the alphabet and padding flag they hand to one shared routine, while a
 * single decoder accepts both alphabets through a table built at compile time. Decoding sizes its
 * buffer from the text length, then checks and converts four characters at a time. Both directions
 * build the result aside and move it to the output only on success, so a failed call leaves the
 * output as it was.
 */
#include "nimbus/app/runtime/base64.h"

#include <cstdint>
#include <utility>

namespace nimbus {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr char kPad = '=';
// Marks for `DecodeChar`.
constexpr int kInvalid = -1;
constexpr int kPadding = -2;

bool Encode(const std::string& input, const char* alphabet, bool pad,
            std::string* output) {
  if (output == nullptr) return false;
  const size_t length = input.size();
  const size_t rest = length % 3;
  size_t encoded_size = length / 3 * 4;
  // One left-over byte needs two characters and two bytes need three, hence rest + 1. Five bytes
  // give 4 + 3 = 7 characters, or 8 with padding.
  if (rest > 0) encoded_size += pad ? 4 : rest + 1;
  // Built aside so that `input` and `*output` may be the same string.
  std::string encoded(encoded_size, '\0');
  // Read as unsigned, because a negative char would sign-extend and overwrite the higher bits of
  // the group.
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
  char* out = &encoded[0];
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // "foo" is 0x666F6F, which splits into 25, 38, 61 and 47: "Zm9v".
    const uint32_t group = static_cast<uint32_t>(in[i]) << 16 |
                           static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
    *out++ = alphabet[(group >> 18) & 0x3F];
    *out++ = alphabet[(group >> 12) & 0x3F];
    *out++ = alphabet[(group >> 6) & 0x3F];
    *out++ = alphabet[group & 0x3F];
  }
  if (rest > 0) {
    // The missing bytes stay zero, so the unused low bits of the last character are zero, as
    // Base64Decode demands. "f" gives 25 and 32: "Zg".
    uint32_t group = static_cast<uint32_t>(in[i]) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(in[i + 1]) << 8;
    *out++ = alphabet[(group >> 18) & 0x3F];
    *out++ = alphabet[(group >> 12) & 0x3F];
    if (rest == 2) {
      *out++ = alphabet[(group >> 6) & 0x3F];
    } else if (pad) {
      *out++ = kPad;
    }
    if (pad) *out++ = kPad;
  }
  *output = std::move(encoded);
  return true;
}

// The 6-bit value of each byte in either alphabet, `kPadding` for '=', else
// `kInvalid` (every byte >= 0x80 included).
struct DecodeTable {
  int8_t values[256];
  constexpr DecodeTable() : values() {
    for (int c = 0; c < 256; ++c) values[c] = kInvalid;
    // The alphabets share their first 62 characters, so the second write changes nothing there;
    // '+' and '-' both become 62, '/' and '_' both 63.
    for (int v = 0; v < 64; ++v) {
      values[static_cast<uint8_t>(kStandardAlphabet[v])] = static_cast<int8_t>(v);
      values[static_cast<uint8_t>(kUrlSafeAlphabet[v])] = static_cast<int8_t>(v);
    }
    values[static_cast<uint8_t>(kPad)] = kPadding;
  }
};
constexpr DecodeTable kDecodeTable;

int DecodeChar(char c) { return kDecodeTable.values[static_cast<uint8_t>(c)]; }

}  // namespace

bool Base64Encode(const std::string& input, std::string* output) {
  return Encode(input, kStandardAlphabet, false, output);
}

bool Base64EncodeWithPadding(const std::string& input, std::string* output) {
  return Encode(input, kStandardAlphabet, true, output);
}

bool Base64EncodeUrlSafe(const std::string& input, std::string* output) {
  return Encode(input, kUrlSafeAlphabet, false, output);
}

bool Base64EncodeUrlSafeWithPadding(const std::string& input,
                                    std::string* output) {
  return Encode(input, kUrlSafeAlphabet, true, output);
}

// Counts the padded form, so it is an upper bound for the unpadded encoders: 4 bytes give 8,
// though "AAAAAA" has 6 characters.
size_t GetBase64EncodedSize(const std::string& input) {
  return (input.size() + 2) / 3 * 4;
}

// Looks only at the length and trailing '=', not at whether the characters are valid.
size_t GetBase64DecodedSize(const std::string& input) {
  const size_t length = input.size();
  const size_t remainder = length % 4;
  // A lone character carries six bits, too few for a byte.
  if (remainder == 1) return 0;
  // Rounds up to whole groups, then takes off what the last one lacks: 6 characters give 6 - 2 = 4
  // bytes.
  size_t size = (length + 3) / 4 * 3;
  if (remainder == 2) {
    size -= 2;
  } else if (remainder == 3) {
    size -= 1;
  } else if (length > 0 && input[length - 1] == kPad) {
    size -= 1;
    // The length is a nonzero multiple of four here, so this index exists.
    if (input[length - 2] == kPad) size -= 1;
  }
  return size;
}

bool Base64Decode(const std::string& input, std::string* output) {
  if (output == nullptr) return false;
  const size_t length = input.size();
  if (length % 4 == 1) return false;
  std::string decoded(GetBase64DecodedSize(input), '\0');
  size_t written = 0;
  for (size_t start = 0; start < length; start += 4) {
    const bool last_group = start + 4 >= length;
    int values[4];
    for (size_t k = 0; k < 4; ++k) {
      // A short last group is completed with padding.
      values[k] = start + k < length ? DecodeChar(input[start + k]) : kPadding;
      if (values[k] == kInvalid) return false;
    }
    // The first byte takes bits from both of these characters, so neither may be padding.
    if (values[0] == kPadding || values[1] == kPadding) return false;
    if (values[2] == kPadding && values[3] != kPadding) return false;
    if (values[3] == kPadding && !last_group) return false;

    const uint32_t group = static_cast<uint32_t>(values[0]) << 18 |
                           static_cast<uint32_t>(values[1]) << 12 |
                           (values[2] == kPadding ? 0u : static_cast<uint32_t>(values[2]) << 6) |
                           (values[3] == kPadding ? 0u : static_cast<uint32_t>(values[3]));
    decoded[written++] = static_cast<char>((group >> 16) & 0xFF);
    // Nonzero discarded bits are refused, so two different texts cannot differ only in bits that
    // are lost. "Zh" has 33 as its second value, leaving 0x1000 in the low 16 bits, and fails.
    if (values[2] == kPadding) {
      // One byte: the low four bits of the second character are discarded.
      if ((group & 0xFFFF) != 0) return false;
      continue;
    }
    decoded[written++] = static_cast<char>((group >> 8) & 0xFF);
    if (values[3] == kPadding) {
      // Two bytes: the low two bits of the third character are discarded.
      if ((group & 0xFF) != 0) return false;
      continue;
    }
    decoded[written++] = static_cast<char>(group & 0xFF);
  }
  // Only the partial-padding form ("AA=") decodes to fewer bytes than the
  // size computed from the length.
  decoded.resize(written);
  *output = std::move(decoded);
  return true;
}

}  // namespace nimbus
