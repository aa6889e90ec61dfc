/*
 * Adds two tagged message classes to the standard codec by overriding how values are written and
 * read. Writing turns an object into a tag byte and its field list; reading takes one whole value
 * after the tag and rebuilds the object from it. Malformed payloads are reported through the
 * stream's failed state.
 */
#include "nimbus_core_windows/codec_serializer.h"

#include <variant>

#include "base/no_destructor.h"
#include "nimbus_core_windows/messages.h"

namespace nimbus_core_windows {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

const NimbusCoreHostApiCodecSerializer& NimbusCoreHostApiCodecSerializer::GetInstance() {
  static const kinly::NoDestructor<NimbusCoreHostApiCodecSerializer> instance;
  return *instance;
}

void NimbusCoreHostApiCodecSerializer::WriteValue(const EncodableValue& value,
                                                  flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (const auto* options = custom->get_if<PigeonNimbusOptions>()) {
      stream->WriteByte(kOptionsTag);
      // A plain list is not a custom value, so this nested call falls through to the base
      // serializer.
      WriteValue(EncodableValue(options->ToEncodableList()), stream);
      return;
    }
    if (const auto* response = custom->get_if<PigeonInitializeResponse>()) {
      stream->WriteByte(kInitializeResponseTag);
      WriteValue(EncodableValue(response->ToEncodableList()), stream);
      return;
    }
  }
  flutter::StandardCodecSerializer::WriteValue(value, stream);
}

EncodableValue NimbusCoreHostApiCodecSerializer::ReadValueOfType(
    uint8_t type, flutter::ByteStreamReader* stream) const {
  if (type != kOptionsTag && type != kInitializeResponseTag) {
    return flutter::StandardCodecSerializer::ReadValueOfType(type, stream);
  }
  // The payload is one complete value, read through this serializer (it may
  // itself hold custom values) and within the base class's nesting limit.
  const EncodableValue payload = ReadValue(stream);
  // The failure is already recorded on the stream, so there is nothing to convert or report again.
  if (stream->failed()) return EncodableValue();
  const auto* list = std::get_if<EncodableList>(&payload);
  if (!list) {
    // In 0x81 0x0d 0x00 the payload is an empty map: it reads without error but is no list, so the
    // stream must be failed explicitly.
    stream->Fail();
    return EncodableValue();
  }
  if (type == kOptionsTag) {
    return CustomEncodableValue(PigeonNimbusOptions::FromEncodableList(*list));
  }
  return CustomEncodableValue(PigeonInitializeResponse::FromEncodableList(*list));
}

}  // namespace nimbus_core_windows
