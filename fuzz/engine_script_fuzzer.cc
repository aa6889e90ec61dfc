// Fuzz target: the stand-in engine's script reader on arbitrary text, as the
// engine reads a script file: split into lines, each line parsed as a command.
// Besides memory errors (sanitizers) it checks, for every value a line carries:
//   - its JSON text (what the engine's log shows) reads back to an equal value
//     and writes the same text again, unless it holds NaN or an infinity
//     (written as bare words that strict JSON cannot read) or nests deeper
//     than the JSON reader's limit;
//   - its standard-codec message decodes to an equal value;
// and for the bytes of a `send` line, read as a reply: a message that decodes
// gives JSON that reads back, and a result envelope is described or refused
// without a crash.
// A violation aborts, which the fuzzer and the replay test both report.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/engine/dart_script.h"
#include "flutter/engine/json.h"
#include "flutter/engine/script_codec.h"

namespace {

using flutter::EncodableValue;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "engine script fuzzer: %s\n", what);
    std::abort();
  }
}

// True when the value holds a double (alone or in a float list) that JSON
// cannot carry.
bool HoldsNonFinite(const EncodableValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return !std::isfinite(*d);
  if (const auto* list = std::get_if<std::vector<double>>(&value)) {
    for (double d : *list) {
      if (!std::isfinite(d)) return true;
    }
  }
  if (const auto* list = std::get_if<std::vector<float>>(&value)) {
    for (float f : *list) {
      if (!std::isfinite(f)) return true;
    }
  }
  if (const auto* list = std::get_if<flutter::EncodableList>(&value)) {
    for (const EncodableValue& e : *list) {
      if (HoldsNonFinite(e)) return true;
    }
  }
  if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) {
    for (const auto& [key, element] : *map) {
      if (HoldsNonFinite(key) || HoldsNonFinite(element)) return true;
    }
  }
  if (const auto* custom = std::get_if<flutter::CustomEncodableValue>(&value)) {
    if (const auto* held = custom->get_if<flutter_standin::ScriptCustomValue>()) {
      return HoldsNonFinite(held->value);
    }
  }
  return false;
}

void CheckJsonRoundTrip(const EncodableValue& value) {
  const std::string json = flutter_standin::ToJson(value);
  if (HoldsNonFinite(value)) return;
  EncodableValue again;
  std::string error;
  if (!flutter_standin::ParseJson(json, &again, &error)) {
    // A decoded message may nest deeper than the JSON reader's limit (a custom
    // value is one codec level but two JSON levels); its text is only shown.
    Check(error.rfind("nested too deeply", 0) == 0, "written JSON does not read back");
    return;
  }
  Check(again == value, "JSON round trip changed the value");
  Check(flutter_standin::ToJson(again) == json, "JSON round trip changed the text");
}

void CheckValue(const EncodableValue& value) {
  CheckJsonRoundTrip(value);
  const std::vector<uint8_t> message = flutter_standin::EncodeScriptMessage(value);
  const std::optional<EncodableValue> decoded = flutter_standin::DecodeScriptMessage(message);
  Check(decoded.has_value(), "an encoded message does not decode");
  Check(*decoded == value, "message round trip changed the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : flutter_standin::SplitScriptLines(text)) {
    flutter_standin::ScriptCommand command;
    std::string error;
    const flutter_standin::ScriptLineResult result =
        flutter_standin::ParseScriptLine(line, &command, &error);
    if (result == flutter_standin::ScriptLineResult::kError) {
      Check(!error.empty(), "an error without a reason");
      continue;
    }
    if (result != flutter_standin::ScriptLineResult::kCommand) continue;
    switch (command.kind) {
      case flutter_standin::ScriptCommandKind::kCall:
        CheckValue(command.value);
        break;
      case flutter_standin::ScriptCommandKind::kMethod:
        CheckValue(command.value);
        Check(!flutter_standin::EncodeScriptMethodCall(command.method, command.value).empty(),
              "a method call encodes to nothing");
        break;
      case flutter_standin::ScriptCommandKind::kSend: {
        // The engine logs a reply to a send as JSON, and a method result as its
        // envelope: run both readers on the bytes.
        if (std::optional<EncodableValue> reply =
                flutter_standin::DecodeScriptMessage(command.bytes)) {
          CheckJsonRoundTrip(*reply);
        }
        flutter_standin::DescribeResultEnvelope(command.bytes);
        break;
      }
      case flutter_standin::ScriptCommandKind::kWait:
        Check(command.wait_ms <= flutter_standin::kMaxWaitMs, "a wait beyond the limit");
        break;
      default:
        break;
    }
  }
  return 0;
}
