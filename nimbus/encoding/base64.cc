#include "nimbus/encoding/base64.h"

#include <cstdint>
#include <cstring>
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

// Two output characters for each 12-bit value: the first in the low byte.
struct PairTable {
  uint16_t pairs[4096];
  constexpr explicit PairTable(const char* alphabet) : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i] = static_cast<uint16_t>(static_cast<uint8_t>(alphabet[i >> 6]) |
                                       static_cast<uint8_t>(alphabet[i & 0x3F]) << 8);
    }
  }
};
constexpr PairTable kStandardPairs(kStandardAlphabet);
constexpr PairTable kUrlSafePairs(kUrlSafeAlphabet);

// Big-endian 64-bit read (compilers turn this into one load and a byte swap).
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 |
         static_cast<uint64_t>(p[2]) << 40 | static_cast<uint64_t>(p[3]) << 32 |
         static_cast<uint64_t>(p[4]) << 24 | static_cast<uint64_t>(p[5]) << 16 |
         static_cast<uint64_t>(p[6]) << 8 | static_cast<uint64_t>(p[7]);
}

// Little-endian 64-bit write.
inline void StoreLittleEndian64(char* p, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, &value, sizeof(value));
#else
  for (int k = 0; k < 8; ++k) p[k] = static_cast<char>(value >> (8 * k));
#endif
}

// Reverses the byte order (compilers turn this into one instruction).
inline uint64_t ByteSwap64(uint64_t v) {
  return (v & 0xFF) << 56 | (v & 0xFF00) << 40 | (v & 0xFF0000) << 24 | (v & 0xFF000000) << 8 |
         (v >> 8 & 0xFF000000) | (v >> 24 & 0xFF0000) | (v >> 40 & 0xFF00) | v >> 56;
}

// Encodes `length` bytes at `in` into `out` (room for the encoded size).
void EncodeInto(const uint8_t* in, size_t length, const char* alphabet, const PairTable& table,
                bool pad, char* out) {
  size_t i = 0;
  // Six bytes (eight characters) per step, reading eight bytes at a time, as
  // long as the read and the eight-character write stay inside.
  for (; i + 8 <= length; i += 6) {
    const uint64_t w = LoadBigEndian64(in + i);
    const uint64_t chars = static_cast<uint64_t>(table.pairs[(w >> 52) & 0xFFF]) |
                           static_cast<uint64_t>(table.pairs[(w >> 40) & 0xFFF]) << 16 |
                           static_cast<uint64_t>(table.pairs[(w >> 28) & 0xFFF]) << 32 |
                           static_cast<uint64_t>(table.pairs[(w >> 16) & 0xFFF]) << 48;
    StoreLittleEndian64(out, chars);
    out += 8;
  }
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = static_cast<uint32_t>(in[i]) << 16 |
                           static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
    *out++ = alphabet[(group >> 18) & 0x3F];
    *out++ = alphabet[(group >> 12) & 0x3F];
    *out++ = alphabet[(group >> 6) & 0x3F];
    *out++ = alphabet[group & 0x3F];
  }
  const size_t rest = length - i;
  if (rest > 0) {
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
}

bool Encode(const std::string& input, const char* alphabet, const PairTable& table, bool pad,
            std::string* output) {
  if (output == nullptr) return false;
  const size_t length = input.size();
  const size_t rest = length % 3;
  size_t encoded_size = length / 3 * 4;
  if (rest > 0) encoded_size += pad ? 4 : rest + 1;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
  if (output == &input) {
    // Built aside so that `input` and `*output` may be the same string.
    std::string encoded(encoded_size, '\0');
    EncodeInto(in, length, alphabet, table, pad, &encoded[0]);
    *output = std::move(encoded);
  } else {
    output->resize(encoded_size);
    if (encoded_size > 0) EncodeInto(in, length, alphabet, table, pad, &(*output)[0]);
  }
  return true;
}

// The 6-bit value of each byte in either alphabet, `kPadding` for '=', else
// `kInvalid` (every byte >= 0x80 included).
struct DecodeTable {
  int8_t values[256];
  constexpr DecodeTable() : values() {
    for (int c = 0; c < 256; ++c) values[c] = kInvalid;
    for (int v = 0; v < 64; ++v) {
      values[static_cast<uint8_t>(kStandardAlphabet[v])] = static_cast<int8_t>(v);
      values[static_cast<uint8_t>(kUrlSafeAlphabet[v])] = static_cast<int8_t>(v);
    }
    values[static_cast<uint8_t>(kPad)] = kPadding;
  }
};
constexpr DecodeTable kDecodeTable;

// For groups before the last, where '=' is as invalid as any other byte
// outside the alphabets: the character's 6 bits already in place for its
// position in the 24-bit group, or kBadGroup, so that one test after OR-ing
// the four tells whether the group is valid.
constexpr uint32_t kBadGroup = 0x80000000u;
struct ShiftedTable {
  uint32_t values[256];
  constexpr explicit ShiftedTable(int shift) : values() {
    for (int c = 0; c < 256; ++c) {
      const int v = DecodeTable().values[c];
      values[c] = v >= 0 ? static_cast<uint32_t>(v) << shift : kBadGroup;
    }
  }
};
constexpr ShiftedTable kDecode0(18);
constexpr ShiftedTable kDecode1(12);
constexpr ShiftedTable kDecode2(6);
constexpr ShiftedTable kDecode3(0);

inline uint32_t DecodeGroup(const uint8_t* in) {
  return kDecode0.values[in[0]] | kDecode1.values[in[1]] | kDecode2.values[in[2]] |
         kDecode3.values[in[3]];
}

int DecodeChar(char c) { return kDecodeTable.values[static_cast<uint8_t>(c)]; }

}  // namespace

bool Base64Encode(const std::string& input, std::string* output) {
  return Encode(input, kStandardAlphabet, kStandardPairs, false, output);
}

bool Base64EncodeWithPadding(const std::string& input, std::string* output) {
  return Encode(input, kStandardAlphabet, kStandardPairs, true, output);
}

bool Base64EncodeUrlSafe(const std::string& input, std::string* output) {
  return Encode(input, kUrlSafeAlphabet, kUrlSafePairs, false, output);
}

bool Base64EncodeUrlSafeWithPadding(const std::string& input,
                                    std::string* output) {
  return Encode(input, kUrlSafeAlphabet, kUrlSafePairs, true, output);
}

size_t GetBase64EncodedSize(const std::string& input) {
  return (input.size() + 2) / 3 * 4;
}

size_t GetBase64DecodedSize(const std::string& input) {
  const size_t length = input.size();
  const size_t remainder = length % 4;
  if (remainder == 1) return 0;
  size_t size = (length + 3) / 4 * 3;
  if (remainder == 2) {
    size -= 2;
  } else if (remainder == 3) {
    size -= 1;
  } else if (length > 0 && input[length - 1] == kPad) {
    size -= 1;
    if (input[length - 2] == kPad) size -= 1;
  }
  return size;
}

bool Base64Decode(const std::string& input, std::string* output) {
  if (output == nullptr) return false;
  const size_t length = input.size();
  if (length % 4 == 1) return false;
  const size_t decoded_size = GetBase64DecodedSize(input);
  // Eight bytes of slack for the whole-word writes below; cut at the end.
  std::string decoded(decoded_size + 8, '\0');
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
  char* out = &decoded[0];
  size_t start = 0;
  // Two groups before the last per step: eight characters, six bytes (written
  // as one eight-byte word into the slack).
  for (; start + 8 < length; start += 8) {
    const uint32_t first = DecodeGroup(in + start);
    const uint32_t second = DecodeGroup(in + start + 4);
    if (((first | second) & kBadGroup) != 0) return false;
    StoreLittleEndian64(out, ByteSwap64(static_cast<uint64_t>(first) << 40 |
                                         static_cast<uint64_t>(second) << 16));
    out += 6;
  }
  for (; start + 4 < length; start += 4) {
    const uint32_t group = DecodeGroup(in + start);
    if ((group & kBadGroup) != 0) return false;
    *out++ = static_cast<char>(group >> 16);
    *out++ = static_cast<char>(group >> 8);
    *out++ = static_cast<char>(group);
  }
  size_t written = static_cast<size_t>(out - decoded.data());
  // The last group, which may be short or padded.
  for (; start < length; start += 4) {
    const bool last_group = start + 4 >= length;
    int values[4];
    for (size_t k = 0; k < 4; ++k) {
      // A short last group is completed with padding.
      values[k] = start + k < length ? DecodeChar(input[start + k]) : kPadding;
      if (values[k] == kInvalid) return false;
    }
    if (values[0] == kPadding || values[1] == kPadding) return false;
    if (values[2] == kPadding && values[3] != kPadding) return false;
    if (values[3] == kPadding && !last_group) return false;

    const uint32_t group = static_cast<uint32_t>(values[0]) << 18 |
                           static_cast<uint32_t>(values[1]) << 12 |
                           (values[2] == kPadding ? 0u : static_cast<uint32_t>(values[2]) << 6) |
                           (values[3] == kPadding ? 0u : static_cast<uint32_t>(values[3]));
    decoded[written++] = static_cast<char>((group >> 16) & 0xFF);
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
