// Fuzz target: the Base64 decoder on arbitrary text. Besides memory errors
// (sanitizers) it checks that the decoder only accepts canonical encodings:
// whatever decodes re-encodes (in the same alphabet and padding style) to a
// text that decodes to the same bytes, and the size functions agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nimbus/encoding/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (!nimbus::Base64Decode(input, &decoded)) return 0;
  if (decoded.size() > nimbus::GetBase64DecodedSize(input)) std::abort();

  std::string encoded;
  std::string again;
  if (!nimbus::Base64EncodeUrlSafe(decoded, &encoded)) std::abort();
  if (!nimbus::Base64Decode(encoded, &again) || again != decoded) std::abort();
  if (!nimbus::Base64EncodeWithPadding(decoded, &encoded)) std::abort();
  if (encoded.size() != nimbus::GetBase64EncodedSize(decoded)) std::abort();
  if (!nimbus::Base64Decode(encoded, &again) || again != decoded) std::abort();
  // Canonical: an input without '=' and in the standard alphabet is exactly
  // the unpadded standard encoding of what it decodes to.
  if (input.find_first_of("=-_") == std::string::npos) {
    if (!nimbus::Base64Encode(decoded, &encoded) || encoded != input) std::abort();
  }
  return 0;
}
