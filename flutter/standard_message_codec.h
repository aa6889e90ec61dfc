// StandardMessageCodec: the standard message codec over EncodableValue.
//
// One message is exactly one value. An empty message decodes as null (the
// other side sends a null message as no bytes); bytes left over after the
// value make the message undecodable.
//
// With the standard serializer itself, whole messages are decoded and encoded
// directly on memory (standard_codec_direct.h: same bytes, same checks); with
// a subclass every value goes through its ReadValueOfType / WriteValue.

#ifndef FLUTTER_STANDARD_MESSAGE_CODEC_H_
#define FLUTTER_STANDARD_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/message_codec.h"
#include "flutter/standard_codec_serializer.h"

namespace flutter {

class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The codec of `serializer` (the standard serializer when null): one
  // instance per serializer, created on first request and never destroyed.
  // `serializer` must outlive the program's use of the codec. Any thread.
  static const StandardMessageCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  const StandardCodecSerializer& serializer() const { return *serializer_; }

 protected:
  std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t* data,
                                                        size_t size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
      const EncodableValue& message) const override;

 private:
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer)
      : serializer_(serializer) {}

  // True when the serializer is StandardCodecSerializer itself, not a subclass.
  bool IsStandardSerializer() const;

  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDARD_MESSAGE_CODEC_H_
