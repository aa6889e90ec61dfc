// The serializer of the Nimbus core channels: the standard message codec's
// serializer plus the bridge's two message classes as custom values.
//
//   tag 128 (0x80) + one complete value, a 14-element list: PigeonNimbusOptions
//   tag 129 (0x81) + one complete value, a 4-element list:  PigeonInitializeResponse
//
// Writing: a `flutter::CustomEncodableValue` holding one of the two classes is
// written as its tag and list; every other value, custom values of other classes
// included, goes to the standard serializer. Reading: tags 128 and 129 give a
// custom value holding the decoded object (decoded leniently, see messages.h); a
// tag followed by anything but a list makes the whole message undecodable, which
// the message channel answers with its diagnostic and an empty reply. Every other
// tag is read by the standard serializer.

#ifndef NIMBUS_CORE_WINDOWS_CODEC_SERIALIZER_H_
#define NIMBUS_CORE_WINDOWS_CODEC_SERIALIZER_H_

#include <cstdint>

#include "flutter/byte_streams.h"
#include "flutter/encodable_value.h"
#include "flutter/standard_codec_serializer.h"

namespace nimbus_core_windows {

class NimbusCoreHostApiCodecSerializer : public flutter::StandardCodecSerializer {
 public:
  static constexpr uint8_t kOptionsTag = 128;
  static constexpr uint8_t kInitializeResponseTag = 129;

  // The process-wide instance, created on first use and never destroyed. It is
  // stateless, so any thread may use it.
  static const NimbusCoreHostApiCodecSerializer& GetInstance();

  NimbusCoreHostApiCodecSerializer() = default;
  NimbusCoreHostApiCodecSerializer(const NimbusCoreHostApiCodecSerializer&) = delete;
  NimbusCoreHostApiCodecSerializer& operator=(const NimbusCoreHostApiCodecSerializer&) = delete;

  void WriteValue(const flutter::EncodableValue& value,
                  flutter::ByteStreamWriter* stream) const override;

 protected:
  flutter::EncodableValue ReadValueOfType(uint8_t type,
                                          flutter::ByteStreamReader* stream) const override;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_CODEC_SERIALIZER_H_
