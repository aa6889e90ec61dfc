// Conversions between `Variant` and JSON text.
//
// Writing: Null, Bool and Int64 as JSON literals; a Double with 17 significant
// digits in the shorter of fixed and exponent form without trailing zeros
// (0.1 is 0.10000000000000001, 2.0 is 2), and non-finite doubles as nan, inf
// and -inf (which `VariantFromJson` reads back); text up to its terminating
// zero, quoted, with quote, backslash, backspace, form feed, newline, carriage
// return and tab escaped by two characters, other characters outside blank to
// tilde as \uXXXX (uppercase hexadecimal, a surrogate pair above U+FFFF) and
// bytes that are not UTF-8 as \xXX. A Map is written in map order with every
// key as the quoted `ConvertToString` text of the key (fundamental types only,
// and distinct texts); blobs are not supported. A failure logs one error line
// (nimbus/runtime/log.h) and gives the empty string.
//
// Compact text has no blanks or line breaks outside strings. Pretty text puts
// each element and entry on its own line, indented two blanks per level, with
// one blank after each ':' and the closing bracket on its own line (also for
// empty containers).
//
// Reading gives what the FlatBuffers JSON parser into FlexBuffers and then
// `VariantFromFlexbuffer` (variant_flexbuffers.h) give: numbers become Int64
// or Double, strings and keys MutableString, arrays Vector, objects Map. Plain
// JSON (quoted keys, printable ASCII text with the simple escapes, numbers in
// JSON's form) is read directly into the variant; any other text takes the
// parser route, which decides what it accepts.
//
// All functions are safe to call from any thread on distinct values.

#ifndef NIMBUS_VARIANT_VARIANT_JSON_H_
#define NIMBUS_VARIANT_VARIANT_JSON_H_

#include <map>
#include <string>
#include <vector>

#include "nimbus/variant/variant.h"

namespace nimbus {

// JSON text of `variant`, compact or pretty; empty on failure.
std::string JsonFromVariant(const Variant& variant);
std::string JsonFromVariant(const Variant& variant, bool pretty_print);
// Compact JSON text of a map or vector held outside a variant; empty on
// failure.
std::string JsonFromVariantMap(const std::map<Variant, Variant>& map);
std::string JsonFromVariantVector(const std::vector<Variant>& vector);

// The variant for the JSON `text`; Null when `text` is null or does not parse
// (no log line). Objects with repeated keys do not parse.
Variant VariantFromJson(const char* text);

}  // namespace nimbus

#endif  // NIMBUS_VARIANT_VARIANT_JSON_H_
