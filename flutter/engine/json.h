// JSON text <-> flutter::EncodableValue, as the script and its log use them.
//
// Reading is strict JSON (RFC 8259): no comments, no trailing commas, no
// leading zeros, the whole text is one value (surrounding blanks allowed),
// strings with the standard escapes including \u and surrogate pairs, and at
// most kMaxJsonDepth nested arrays/objects.
//
// Mapping:
//   null, true, false        null, bool
//   integer                  int32_t when it fits, else int64_t (beyond int64 is an error)
//   number with . or e       double
//   string                   std::string (UTF-8)
//   array                    EncodableList
//   object                   EncodableMap with string keys (duplicate keys are an error)
// and these objects with reserved "$" keys:
//   {"$custom": N, "value": V}   custom type byte N (128..255) followed by V on the wire
//                                (a ScriptCustomValue inside a CustomEncodableValue)
//   {"$uint8": [...]}            std::vector<uint8_t>
//   {"$int32": [...]}            std::vector<int32_t>
//   {"$int64": [...]}            std::vector<int64_t>
//   {"$int64": N}                int64_t (written for an int64_t that an int32_t could hold,
//                                so that the width survives the text)
//   {"$float64": [...]}          std::vector<double>
//   {"$float32": [...]}          std::vector<float>
//   {"$map": [[K, V], ...]}      EncodableMap with keys of any type
//
// Writing is compact and deterministic: no blanks at all; map entries in the
// map's own order; strings escape only '"', '\\' and control characters
// (\b \f \n \r \t, others as \u00xx; other bytes are written as they are);
// doubles in the shortest form that reads back to the same value, always with
// a '.' or an exponent (1.0, 0.1, 1e+300), an int64_t within the int32_t
// range as {"$int64": N} (a bare integer reads as int32_t), and NaN,
// Infinity, -Infinity as those bare words (the only output that is not
// JSON); typed lists and maps
// with non-string keys (or a key starting with '$') in the reserved forms
// above. Reading what was written gives back an equal value.

#ifndef FLUTTER_ENGINE_JSON_H_
#define FLUTTER_ENGINE_JSON_H_

#include <string>
#include <string_view>

#include "flutter/encodable_value.h"

namespace flutter_standin {

inline constexpr int kMaxJsonDepth = 64;

// Parses `text`. On failure returns false, leaves `*value` null and sets
// `*error` to a short reason with the byte offset ("... at 12").
bool ParseJson(std::string_view text, flutter::EncodableValue* value, std::string* error);

// `value` as compact JSON (see above).
std::string ToJson(const flutter::EncodableValue& value);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_JSON_H_
