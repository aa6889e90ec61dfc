/*
 * Converts bytes to lowercase hex text and back, with strict parsing that accepts whole digit
 * pairs only.
 */
#include "flutter/engine/hex.h"

namespace flutter_standin {
namespace {

// The value 0 to 15, or -1 for other characters, which ParseHex tests for.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ToHex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xAF gives 'a', then 'f'.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (text.empty() || text.size() % 2 != 0) return false;
  // Filled apart from `*bytes`, so a bad digit halfway leaves the caller's vector empty.
  std::vector<uint8_t> result;
  result.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = DigitValue(text[i]);
    const int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    result.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  *bytes = std::move(result);
  return true;
}

}  // namespace flutter_standin
