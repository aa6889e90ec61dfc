// The standard codec as the script's Dart side speaks it: standard values plus
// custom values given as a type byte (128..255) followed by one value.

#ifndef FLUTTER_ENGINE_SCRIPT_CODEC_H_
#define FLUTTER_ENGINE_SCRIPT_CODEC_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/standard_codec_serializer.h"

namespace flutter_standin {

// A custom value on the wire: the type byte and the one value after it. Held
// inside a flutter::CustomEncodableValue.
struct ScriptCustomValue {
  uint8_t type = 128;
  flutter::EncodableValue value;

  // By type byte, then by value; one comparison per nesting level.
  static int Compare(const ScriptCustomValue& a, const ScriptCustomValue& b) {
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    return flutter::internal::CompareEncodableValues(a.value, b.value);
  }
  friend bool operator<(const ScriptCustomValue& a, const ScriptCustomValue& b) {
    return Compare(a, b) < 0;
  }
};

// Reads type bytes 128 and above as a ScriptCustomValue and writes a
// ScriptCustomValue back the same way. Stateless; one process-wide instance.
class ScriptCodecSerializer : public flutter::StandardCodecSerializer {
 public:
  static const ScriptCodecSerializer& Instance();

  flutter::EncodableValue ReadValueOfType(uint8_t type,
                                          flutter::ByteStreamReader* stream) const override;
  void WriteValue(const flutter::EncodableValue& value,
                  flutter::ByteStreamWriter* stream) const override;
};

// One value as a standard-codec message.
std::vector<uint8_t> EncodeScriptMessage(const flutter::EncodableValue& value);

// Decodes a whole message; nullopt when the bytes are not exactly one value.
std::optional<flutter::EncodableValue> DecodeScriptMessage(const std::vector<uint8_t>& bytes);

// A method call: the name as a string value, then the arguments value.
std::vector<uint8_t> EncodeScriptMethodCall(const std::string& name,
                                            const flutter::EncodableValue& arguments);

// A method result envelope as the JSON the log shows: {"success":V},
// {"error":[code,message,details]}, or {"notImplemented":true} for an empty
// reply. nullopt when the bytes are no valid envelope.
std::optional<std::string> DescribeResultEnvelope(const std::vector<uint8_t>& bytes);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_SCRIPT_CODEC_H_
