// MessageCodec: turns message values into bytes and back.
//
// Thread safety: codecs hold no per-message state; one instance may be used
// from any number of threads.

#ifndef FLUTTER_MESSAGE_CODEC_H_
#define FLUTTER_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace flutter {

template <typename T>
class MessageCodec {
 public:
  MessageCodec() = default;
  virtual ~MessageCodec() = default;
  MessageCodec(const MessageCodec&) = delete;
  MessageCodec& operator=(const MessageCodec&) = delete;

  // Decodes the `size` bytes at `data` (which may be null when `size` is 0).
  // Returns null when the bytes are not a valid message.
  std::unique_ptr<T> DecodeMessage(const uint8_t* data, size_t size) const {
    return DecodeMessageInternal(data, size);
  }
  std::unique_ptr<T> DecodeMessage(const std::vector<uint8_t>& data) const {
    return DecodeMessageInternal(data.data(), data.size());
  }

  // Encodes `message`. Returns null when the value cannot be encoded.
  std::unique_ptr<std::vector<uint8_t>> EncodeMessage(const T& message) const {
    return EncodeMessageInternal(message);
  }

 protected:
  virtual std::unique_ptr<T> DecodeMessageInternal(const uint8_t* data, size_t size) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(const T& message) const = 0;
};

}  // namespace flutter

#endif  // FLUTTER_MESSAGE_CODEC_H_
