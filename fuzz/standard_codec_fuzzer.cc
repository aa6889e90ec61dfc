// Fuzz target: the standard message and method codecs' decoders on arbitrary
// bytes. Besides memory errors (sanitizers) it checks that whatever decodes
// re-encodes to a fixed point: encode(decode(encode(decode(x)))) equals
// encode(decode(x)), and that the standard serializer's direct path
// (standard_codec_direct.h) accepts exactly what the serializer's virtual
// functions accept, with the same result and the same encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_result_functions.h"
#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace {

// Adds nothing, so its codec takes the serializer's virtual path.
class PlainSerializer : public flutter::StandardCodecSerializer {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PlainSerializer plain_serializer;
  const flutter::StandardMessageCodec& codec = flutter::StandardMessageCodec::GetInstance();
  const flutter::StandardMessageCodec& plain_codec =
      flutter::StandardMessageCodec::GetInstance(&plain_serializer);
  std::unique_ptr<flutter::EncodableValue> value = codec.DecodeMessage(data, size);
  std::unique_ptr<flutter::EncodableValue> plain_value = plain_codec.DecodeMessage(data, size);
  if ((value == nullptr) != (plain_value == nullptr)) std::abort();
  if (value) {
    std::unique_ptr<std::vector<uint8_t>> direct_bytes = plain_codec.EncodeMessage(*value);
    std::unique_ptr<std::vector<uint8_t>> plain_bytes = plain_codec.EncodeMessage(*plain_value);
    if (!direct_bytes || !plain_bytes || *direct_bytes != *plain_bytes) std::abort();
    if (*codec.EncodeMessage(*value) != *plain_bytes) std::abort();
    std::unique_ptr<std::vector<uint8_t>> once = codec.EncodeMessage(*value);
    if (!once) std::abort();
    std::unique_ptr<flutter::EncodableValue> again = codec.DecodeMessage(*once);
    if (!again) std::abort();
    std::unique_ptr<std::vector<uint8_t>> twice = codec.EncodeMessage(*again);
    if (!twice || *twice != *once) std::abort();
  }

  const flutter::StandardMethodCodec& method_codec = flutter::StandardMethodCodec::GetInstance();
  std::unique_ptr<flutter::MethodCall<>> call = method_codec.DecodeMethodCall(data, size);
  if (call && !method_codec.EncodeMethodCall(*call)) std::abort();
  flutter::MethodResultFunctions<> ignore(nullptr, nullptr, nullptr);
  method_codec.DecodeAndProcessResponseEnvelope(data, size, &ignore);
  return 0;
}
