// Base64 encoding and decoding of byte strings.
//
// Two alphabets share the first 62 characters (A-Z, a-z, 0-9): the standard one
// ends in '+' and '/', the URL-safe one in '-' and '_'. Each encoder writes one
// alphabet, with or without '=' padding; the decoder accepts both alphabets,
// with or without padding, and only canonical encodings (see `Base64Decode`).
//
// Every function may be called from any thread; none keeps state. Input and
// output may be the same string: `Base64Encode(s, &s)` replaces `s` with its
// encoding.

#ifndef NIMBUS_ENCODING_BASE64_H_
#define NIMBUS_ENCODING_BASE64_H_

#include <cstddef>
#include <string>

namespace nimbus {

// Encodes `input` with the standard alphabet and no padding into `*output`
// (length: input length x 4 / 3, rounded up). Returns false, leaving nothing
// written, when `output` is null.
bool Base64Encode(const std::string& input, std::string* output);

// As `Base64Encode`, padded with '=' to a multiple of four characters.
bool Base64EncodeWithPadding(const std::string& input, std::string* output);

// As `Base64Encode` with the URL-safe alphabet ('-' and '_'), no padding.
bool Base64EncodeUrlSafe(const std::string& input, std::string* output);

// As `Base64EncodeUrlSafe`, padded with '=' to a multiple of four characters.
bool Base64EncodeUrlSafeWithPadding(const std::string& input,
                                    std::string* output);

// Decodes `input` into `*output`. Accepts both alphabets (even mixed) and
// padding that is present, partial or absent. Returns false when `output` is
// null or the input is invalid; `*output` is then left unchanged. Invalid are:
//   - a length that leaves remainder 1 when divided by 4;
//   - any byte outside the alphabets and '=' (every byte >= 0x80 included);
//   - '=' in the first or second position of a group of four, '=' in third
//     position not followed by '=', and padding anywhere but the last group;
//   - non-zero bits in the positions that padding discards (only the canonical
//     encoding of a value is accepted).
bool Base64Decode(const std::string& input, std::string* output);

// The padded encoded size of `input`: ((length + 2) / 3) x 4.
size_t GetBase64EncodedSize(const std::string& input);

// The decoded size of a valid `input`, computed from its length and trailing
// '=' characters: (length + 3) / 4 x 3, minus 2 for remainder 2, minus 1 for
// remainder 3, and for remainder 0 minus one per trailing '=' (at most two).
// Returns 0 for a length with remainder 1, which no valid input has. For the
// unusual valid form with a partial padding group ("AA=") this is an upper
// bound; `Base64Decode` writes the exact bytes.
size_t GetBase64DecodedSize(const std::string& input);

}  // namespace nimbus

#endif  // NIMBUS_ENCODING_BASE64_H_
