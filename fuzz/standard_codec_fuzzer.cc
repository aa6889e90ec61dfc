// Fuzz target: the standard message and method codecs' decoders on arbitrary
// bytes. Besides memory errors (sanitizers) it checks that whatever decodes
// re-encodes to a fixed point: encode(decode(encode(decode(x)))) equals
// encode(decode(x)).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_result_functions.h"
#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flutter::StandardMessageCodec& codec = flutter::StandardMessageCodec::GetInstance();
  std::unique_ptr<flutter::EncodableValue> value = codec.DecodeMessage(data, size);
  if (value) {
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
