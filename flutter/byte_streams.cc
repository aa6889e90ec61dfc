/*
 * Implements typed and in-memory access for the codec's byte streams. Multi-byte values go through
 * the virtual ReadBytes and WriteBytes, so a different stream class inherits them unchanged. The
 * memory reader advances one position and refuses further data once failed, which lets a caller
 * read several values and check failed() afterwards. Reader and writer compute padding by the same
 * formula, so aligned values are found where they were written.
 */
#include "flutter/byte_streams.h"

#include <cstring>

// The wire format is little-endian and typed arrays are copied as raw memory,
// so both our targets (x86-64 Linux and x86-64 Windows) must be little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");

namespace flutter {

namespace {

// Copying through a byte array avoids misaligned access. A failed read leaves zeros in the array,
// so the result is 0.
template <typename T>
T ReadScalar(ByteStreamReader* reader) {
  uint8_t bytes[sizeof(T)];
  reader->ReadBytes(bytes, sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <typename T>
void WriteScalar(ByteStreamWriter* writer, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  writer->WriteBytes(bytes, sizeof(T));
}

}  // namespace

uint16_t ByteStreamReader::ReadUint16() { return ReadScalar<uint16_t>(this); }
uint32_t ByteStreamReader::ReadUint32() { return ReadScalar<uint32_t>(this); }
int32_t ByteStreamReader::ReadInt32() { return ReadScalar<int32_t>(this); }
int64_t ByteStreamReader::ReadInt64() { return ReadScalar<int64_t>(this); }
double ByteStreamReader::ReadDouble() { return ReadScalar<double>(this); }

bool ByteStreamReader::EnterNested(int max_depth) {
  // A refused level isn't counted, so LeaveNested must be called only after a true result.
  if (depth_ >= max_depth) {
    Fail();
    return false;
  }
  ++depth_;
  return true;
}

void ByteStreamWriter::WriteUint16(uint16_t value) { WriteScalar(this, value); }
void ByteStreamWriter::WriteUint32(uint32_t value) { WriteScalar(this, value); }
void ByteStreamWriter::WriteInt32(int32_t value) { WriteScalar(this, value); }
void ByteStreamWriter::WriteInt64(int64_t value) { WriteScalar(this, value); }
void ByteStreamWriter::WriteDouble(double value) { WriteScalar(this, value); }

uint8_t ByteBufferStreamReader::ReadByte() {
  if (failed() || position_ >= size_) {
    Fail();
    return 0;
  }
  return data_[position_++];
}

void ByteBufferStreamReader::ReadBytes(uint8_t* buffer, size_t length) {
  if (length == 0) return;
  // Comparing with what remains, instead of adding length to the position, can't overflow on a
  // huge length.
  if (failed() || length > remaining()) {
    Fail();
    std::memset(buffer, 0, length);
    return;
  }
  std::memcpy(buffer, data_ + position_, length);
  position_ += length;
}

void ByteBufferStreamReader::ReadAlignment(uint8_t alignment) {
  if (alignment == 0) return;
  // At position 5 with alignment 8 this gives 3; at position 8 the outer modulo turns 8 into 0.
  const size_t padding = (alignment - position_ % alignment) % alignment;
  if (failed() || padding > remaining()) {
    Fail();
    return;
  }
  position_ += padding;
}

void ByteBufferStreamWriter::WriteBytes(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  buffer_->insert(buffer_->end(), bytes, bytes + length);
}

void ByteBufferStreamWriter::WriteAlignment(uint8_t alignment) {
  // Zero would otherwise be a division by zero in the modulo below.
  if (alignment == 0) return;
  const size_t padding = (alignment - buffer_->size() % alignment) % alignment;
  buffer_->insert(buffer_->end(), padding, 0);
}

}  // namespace flutter
