/*
 * Chooses one of two routes per message: the direct functions when the serializer is exactly the
 * standard one, otherwise a stream reader or writer driven through virtual calls. On either route
 * a null pointer means failure, while a decoded null is a pointer to an empty value.
 */
#include "flutter/standard_message_codec.h"

#include <typeinfo>

#include "flutter/byte_streams.h"
#include "flutter/codec_instances.h"
#include "flutter/standard_codec_direct.h"

namespace flutter {

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return internal::CodecForSerializer<StandardMessageCodec>(
      serializer, [](const StandardCodecSerializer* s) { return new StandardMessageCodec(s); });
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(
    const uint8_t* data, size_t size) const {
  // Comes first because DecodeStandardMessage requires size > 0.
  if (size == 0) return std::make_unique<EncodableValue>();
  if (IsStandardSerializer()) {
    auto value = std::make_unique<EncodableValue>();
    if (!internal::DecodeStandardMessage(data, size, value.get())) return nullptr;
    return value;
  }
  ByteBufferStreamReader reader(data, size);
  EncodableValue value = serializer_->ReadValue(&reader);
  // A kTrue byte followed by one more byte reads well but leaves 1 remaining, so it is rejected.
  if (reader.failed() || reader.remaining() != 0) return nullptr;
  return std::make_unique<EncodableValue>(std::move(value));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  if (IsStandardSerializer()) {
    if (!internal::EncodeStandardMessage(message, bytes.get())) return nullptr;
    return bytes;
  }
  ByteBufferStreamWriter writer(bytes.get());
  serializer_->WriteValue(message, &writer);
  if (writer.failed()) return nullptr;
  return bytes;
}

bool StandardMessageCodec::IsStandardSerializer() const {
  // typeid on the dereferenced pointer gives the dynamic type, so even a subclass that overrides
  // nothing takes the stream route.
  return typeid(*serializer_) == typeid(StandardCodecSerializer);
}

}  // namespace flutter
