/*
 * Translates between script values, message bytes and log text, all through one shared serializer.
 * The serializer adds one rule to the standard codec: a type byte of 128 or more is followed by
 * one complete value, which may itself be custom, so reading and writing both recurse. A read that
 * runs out of bytes marks the stream as failed, and the decoding functions test that mark and the
 * count of unread bytes before they return what they decoded.
 */
#include "flutter/engine/script_codec.h"

#include "base/no_destructor.h"
#include "flutter/byte_streams.h"
#include "flutter/engine/json.h"

namespace flutter_standin {

using flutter::ByteBufferStreamReader;
using flutter::ByteBufferStreamWriter;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

const ScriptCodecSerializer& ScriptCodecSerializer::Instance() {
  static const kinly::NoDestructor<ScriptCodecSerializer> instance;
  return *instance;
}

EncodableValue ScriptCodecSerializer::ReadValueOfType(uint8_t type,
                                                      flutter::ByteStreamReader* stream) const {
  if (type < 128) return StandardCodecSerializer::ReadValueOfType(type, stream);
  // The bytes `80 01` give type 128 around the value true. A lone `80` fails in this inner read
  // and yields a null, which only `failed()` tells from a real one.
  EncodableValue inner = ReadValue(stream);
  if (stream->failed()) return EncodableValue();
  return EncodableValue(CustomEncodableValue(ScriptCustomValue{type, std::move(inner)}));
}

void ScriptCodecSerializer::WriteValue(const EncodableValue& value,
                                       flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (const auto* script_value = custom->get_if<ScriptCustomValue>()) {
      // The type must be 128 or more, or the reader would take the byte for a standard type.
      stream->WriteByte(script_value->type);
      WriteValue(script_value->value, stream);
      return;
    }
  }
  StandardCodecSerializer::WriteValue(value, stream);
}

std::vector<uint8_t> EncodeScriptMessage(const EncodableValue& value) {
  std::vector<uint8_t> bytes;
  ByteBufferStreamWriter writer(&bytes);
  ScriptCodecSerializer::Instance().WriteValue(value, &writer);
  return bytes;
}

std::optional<EncodableValue> DecodeScriptMessage(const std::vector<uint8_t>& bytes) {
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  EncodableValue value = ScriptCodecSerializer::Instance().ReadValue(&reader);
  if (reader.failed() || reader.remaining() != 0) return std::nullopt;
  return value;
}

std::vector<uint8_t> EncodeScriptMethodCall(const std::string& name,
                                            const EncodableValue& arguments) {
  std::vector<uint8_t> bytes;
  // Both values go into one buffer because the standard codec pads some values to an offset from
  // the message's start; encoded apart and joined, they could be misaligned.
  ByteBufferStreamWriter writer(&bytes);
  ScriptCodecSerializer::Instance().WriteValue(EncodableValue(name), &writer);
  ScriptCodecSerializer::Instance().WriteValue(arguments, &writer);
  return bytes;
}

std::optional<std::string> DescribeResultEnvelope(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::string("{\"notImplemented\":true}");
  const ScriptCodecSerializer& serializer = ScriptCodecSerializer::Instance();
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  const uint8_t kind = reader.ReadByte();
  std::string text;
  if (kind == 0) {
    const EncodableValue result = serializer.ReadValue(&reader);
    text = "{\"success\":" + ToJson(result) + "}";
  } else if (kind == 1) {
    EncodableList error;
    for (int i = 0; i < 3 && !reader.failed(); ++i) error.push_back(serializer.ReadValue(&reader));
    // Tested before indexing: a failed read ends the loop early, so `error` may hold fewer than
    // three items.
    if (reader.failed()) return std::nullopt;
    const bool code_ok = std::holds_alternative<std::string>(error[0]);
    const bool message_ok = error[1].IsNull() || std::holds_alternative<std::string>(error[1]);
    if (!code_ok || !message_ok) return std::nullopt;
    text = "{\"error\":" + ToJson(EncodableValue(std::move(error))) + "}";
  } else {
    return std::nullopt;
  }
  // `00 01` becomes {"success":true}, while `00 01 01` leaves one byte unread and is refused.
  if (reader.failed() || reader.remaining() != 0) return std::nullopt;
  return text;
}

}  // namespace flutter_standin
