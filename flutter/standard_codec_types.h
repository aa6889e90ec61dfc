// The type bytes of the standard message codec's binary format, shared by the
// stream serializer and the direct decoder/encoder so both read and write the
// same tags.

#ifndef FLUTTER_STANDARD_CODEC_TYPES_H_
#define FLUTTER_STANDARD_CODEC_TYPES_H_

#include <cstdint>

namespace flutter {
namespace internal {

enum StandardCodecType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

}  // namespace internal
}  // namespace flutter

#endif  // FLUTTER_STANDARD_CODEC_TYPES_H_
