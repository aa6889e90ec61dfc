// Hexadecimal text for the byte messages of the script and its log.

#ifndef FLUTTER_ENGINE_HEX_H_
#define FLUTTER_ENGINE_HEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flutter_standin {

// Lowercase hex of `bytes`, two digits per byte; empty for no bytes.
std::string ToHex(const uint8_t* bytes, size_t size);

// Reads an even number of hex digits (either case) into `*bytes`. Returns
// false, leaving `*bytes` empty, when `text` is empty, has an odd length or a
// character that is not a hex digit.
bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_HEX_H_
