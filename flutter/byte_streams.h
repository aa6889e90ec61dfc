// Byte streams used by StandardCodecSerializer.
//
// ByteStreamReader and ByteStreamWriter are the interfaces a serializer (and
// a subclass that adds types) reads and writes through; ByteBufferStreamReader
// and ByteBufferStreamWriter are their implementations over memory. All
// multi-byte numbers are little-endian, and alignment is measured from the
// start of the message.
//
// Failure: reading never goes past the end. A read beyond the end, or a value
// a serializer rejects, puts the reader into the failed state (`failed()`);
// from then on reads return zeros and the message counts as undecodable.
// A writer fails the same way when asked to write something it cannot.
//
// Thread safety: a stream is used by one thread at a time.

#ifndef FLUTTER_BYTE_STREAMS_H_
#define FLUTTER_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flutter {

class ByteStreamReader {
 public:
  virtual ~ByteStreamReader() = default;

  // One byte; 0 (and failed) at the end.
  virtual uint8_t ReadByte() = 0;

  // `length` bytes into `buffer`. When fewer remain, fills `buffer` with zeros,
  // consumes nothing and fails.
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;

  // Skips padding up to the next multiple of `alignment` (counted from the
  // start of the message); fails when the padding runs past the end.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  // Bytes left to read.
  virtual size_t remaining() const = 0;

  uint16_t ReadUint16();
  uint32_t ReadUint32();
  int32_t ReadInt32();
  int64_t ReadInt64();
  double ReadDouble();

  // Marks the input undecodable. Serializer subclasses call this for values
  // they reject.
  void Fail() { failed_ = true; }
  bool failed() const { return failed_; }

  // Nesting bookkeeping for the serializer: EnterNested() counts one level
  // more and returns false (and fails) beyond `max_depth`; LeaveNested() undoes
  // one EnterNested().
  bool EnterNested(int max_depth);
  void LeaveNested() { --depth_; }

 private:
  bool failed_ = false;
  int depth_ = 0;
};

class ByteStreamWriter {
 public:
  virtual ~ByteStreamWriter() = default;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;
  // Writes zero bytes up to the next multiple of `alignment` (counted from the
  // start of the message).
  virtual void WriteAlignment(uint8_t alignment) = 0;

  void WriteUint16(uint16_t value);
  void WriteUint32(uint32_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  void WriteDouble(double value);

  // Marks the output unusable (a value that cannot be written).
  void Fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// Reads from `size` bytes at `data`, which must stay valid while the reader is
// used. `data` is the start of the message.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t ReadByte() override;
  void ReadBytes(uint8_t* buffer, size_t length) override;
  void ReadAlignment(uint8_t alignment) override;
  size_t remaining() const override { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Appends to `*buffer` (borrowed), whose index 0 is the start of the message.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }
  void WriteBytes(const uint8_t* bytes, size_t length) override;
  void WriteAlignment(uint8_t alignment) override;

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // FLUTTER_BYTE_STREAMS_H_
