// Whole-message decoding and encoding in the standard codec's format, straight
// on memory. StandardMessageCodec uses these for the standard serializer
// itself (not for subclasses, whose overrides must see every value): the same
// bytes, checks and results as StandardCodecSerializer::ReadValue and
// WriteValue over ByteBufferStreamReader/Writer, without a virtual call per
// byte and without temporary values:
//   - a list is reserved from its size prefix and its elements are
//     constructed in place, scalars without a call per value;
//   - strings and vectors are built from the input bytes directly;
//   - a map key (other than a list or a map) is constructed in its entry, and
//     an entry whose key sorts after every key so far (the order in which an
//     EncodableMap is written) is appended without a search.
// Sizes are still checked against the bytes left before anything is
// allocated, values nest at most StandardCodecSerializer::kMaxNestingDepth
// deep, and bytes after the value make the message undecodable.
//
// Thread safety: any thread may call either function at any time. The one
// shared value is the encoder's first guess at a buffer size (the size of the
// last message encoded, a relaxed atomic): a stale guess costs a regrowth,
// never a wrong byte.

#ifndef FLUTTER_STANDARD_CODEC_DIRECT_H_
#define FLUTTER_STANDARD_CODEC_DIRECT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flutter/encodable_value.h"

namespace flutter {
namespace internal {

// Decodes the single value that fills `size` bytes at `data` (size > 0) into
// `*value` (which must be null). Returns false for a message that is not
// exactly one valid value; `*value` is then unspecified.
bool DecodeStandardMessage(const uint8_t* data, size_t size, EncodableValue* value);

// Replaces `*bytes` with the encoding of `value`. Returns false for a value
// the standard serializer cannot write (a CustomEncodableValue, a size beyond
// 32 bits); `*bytes` is then unspecified.
bool EncodeStandardMessage(const EncodableValue& value, std::vector<uint8_t>* bytes);

}  // namespace internal
}  // namespace flutter

#endif  // FLUTTER_STANDARD_CODEC_DIRECT_H_
