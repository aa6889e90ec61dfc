// StandardCodecSerializer: reads and writes EncodableValues in the standard
// message codec's binary format.
//
// Format: a type byte, then the payload, little-endian. 0 null, 1 true,
// 2 false, 3 int32, 4 int64, 5 a large integer as text (read as a string,
// never written), 6 float64 (padded to 8), 7 string, 8 uint8 list, 9 int32
// list (padded to 4), 10 int64 list (padded to 8), 11 float64 list (padded to
// 8), 12 list, 13 map, 14 float32 list (padded to 4). Sizes: below 254 one
// byte; up to 0xFFFF the byte 254 then a uint16; otherwise 255 then a uint32.
// Padding is counted from the start of the message.
//
// Types 128 to 255 are free for subclasses: override ReadValueOfType and
// WriteValue, handle your own types and pass everything else to the base
// class. The base class rejects them (reading fails the reader, writing a
// CustomEncodableValue fails the writer).
//
// Bad input never reads out of bounds: a size larger than the bytes left
// fails the reader before anything is allocated, and values nest at most
// kMaxNestingDepth deep so that hostile input cannot exhaust the stack.
//
// Thread safety: the serializer holds no state; one instance may be used from
// any number of threads.

#ifndef FLUTTER_STANDARD_CODEC_SERIALIZER_H_
#define FLUTTER_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "flutter/byte_streams.h"
#include "flutter/encodable_value.h"

namespace flutter {

class StandardCodecSerializer {
 public:
  // Deepest nesting of values that ReadValue accepts (a top-level scalar is
  // depth 1, a list holding it depth 2, ...).
  static constexpr int kMaxNestingDepth = 256;

  StandardCodecSerializer() = default;
  virtual ~StandardCodecSerializer() = default;
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The serializer of the standard types only. Never destroyed.
  static const StandardCodecSerializer& GetInstance();

  // Reads one value (type byte and payload). On bad input the reader is left
  // failed and the result must be ignored (it is null).
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Writes `value` with its type byte. Fails the writer for a value it cannot
  // write (a CustomEncodableValue the serializer does not know, a size beyond
  // 32 bits).
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

 protected:
  // Reads the payload of a value whose type byte `type` has been read. The
  // base class handles the standard types and fails the reader for others.
  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;

  // Reads a size in the standard codec's variable-length form; 0 and failed
  // at the end of input.
  size_t ReadSize(ByteStreamReader* stream) const;

  // Writes a size in the variable-length form; fails the writer beyond 32 bits.
  void WriteSize(size_t size, ByteStreamWriter* stream) const;
};

}  // namespace flutter

#endif  // FLUTTER_STANDARD_CODEC_SERIALIZER_H_
