// Conversions between `Variant` and FlexBuffers.
//
// Writing: Null, Int64, Double, Bool and text become the FlexBuffers null,
// integer, float, bool and string (the text up to its terminating zero);
// a Vector becomes an untyped vector and a Map a map keyed by the
// `ConvertToString` texts of its keys, converted recursively. Map keys must be
// of a fundamental type (Int64, Double, Bool, text) and give distinct texts;
// blobs are not supported. Each such failure logs one error line
// (nimbus/runtime/log.h) and the writer returns an empty byte array. The
// builder starts at 512 bytes and shares repeated keys.
//
// Reading: integers (signed, unsigned, indirect) become Int64, floats Double,
// strings and keys MutableString copies, bools Bool, maps Map (keys as
// MutableString) and untyped vectors Vector. Typed and fixed-length vectors
// read as an empty Vector; a blob logs the error "Flexbuffers containing blobs
// are not supported." and reads as Null; anything else is Null.
//
// All functions are safe to call from any thread on distinct values.

#ifndef NIMBUS_VARIANT_VARIANT_FLEXBUFFERS_H_
#define NIMBUS_VARIANT_VARIANT_FLEXBUFFERS_H_

#include <cstdint>
#include <map>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "nimbus/variant/variant.h"

namespace nimbus {

// The finished FlexBuffers bytes of `variant`; empty on failure.
std::vector<uint8_t> FlexbufferFromVariant(const Variant& variant);
// The same for a map or a vector held outside a variant.
std::vector<uint8_t> FlexbufferFromVariantMap(const std::map<Variant, Variant>& map);
std::vector<uint8_t> FlexbufferFromVariantVector(const std::vector<Variant>& vector);

// The variant for the FlexBuffers value `reference`, which must point into a
// well-formed buffer (one this process built, or one that passed
// `flexbuffers::VerifyBuffer`).
Variant VariantFromFlexbuffer(const flexbuffers::Reference& reference);

// The variant for the root of the FlexBuffers `buffer`, which may come from
// anywhere: a buffer that fails verification reads as Null.
Variant VariantFromFlexbuffer(const std::vector<uint8_t>& buffer);

}  // namespace nimbus

#endif  // NIMBUS_VARIANT_VARIANT_FLEXBUFFERS_H_
