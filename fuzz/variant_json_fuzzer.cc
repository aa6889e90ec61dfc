// Fuzz target: `VariantFromJson` on arbitrary text. Besides memory errors
// (sanitizers) it checks that whatever reads can be written back as JSON and
// as FlexBuffers, and that writing and reading reach a fixed point: after two
// rounds (which settle number forms such as 2.0 -> 2 and texts cut at a zero
// byte) the JSON text no longer changes. Every value read is also converted
// to each scalar type (numbers beyond the int64 range included).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "nimbus/variant/variant.h"
#include "nimbus/variant/variant_flexbuffers.h"
#include "nimbus/variant/variant_json.h"

namespace {

nimbus::Variant ReadThroughParser(const char* text) {
  flatbuffers::Parser parser;
  flexbuffers::Builder builder(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!parser.ParseFlexBuffer(text, nullptr, &builder)) return nimbus::Variant();
  return nimbus::VariantFromFlexbuffer(flexbuffers::GetRoot(builder.GetBuffer()));
}

void ConvertAll(const nimbus::Variant& value) {
  (void)value.ConvertToInt64();
  (void)value.ConvertToDouble();
  (void)value.ConvertToBool();
  (void)value.ConvertToString();
  if (value.is_vector()) {
    for (const nimbus::Variant& element : value.vector()) ConvertAll(element);
  } else if (value.is_map()) {
    for (const auto& [key, element] : value.map()) {
      ConvertAll(key);
      ConvertAll(element);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated
  const nimbus::Variant value = nimbus::VariantFromJson(text.c_str());
  // The same text (JSON keeps types apart: 2 and 2.0 are written differently
  // only through their types, so compare the typed FlexBuffers form too).
  const nimbus::Variant reference = ReadThroughParser(text.c_str());
  if (value.is_null() != reference.is_null()) std::abort();
  if (nimbus::JsonFromVariant(value) != nimbus::JsonFromVariant(reference)) std::abort();
  if (nimbus::FlexbufferFromVariant(value) != nimbus::FlexbufferFromVariant(reference)) {
    std::abort();
  }
  if (value.is_null()) return 0;
  ConvertAll(value);

  if (nimbus::FlexbufferFromVariant(value).empty()) std::abort();
  std::string json = nimbus::JsonFromVariant(value);
  if (json.empty()) std::abort();
  if (nimbus::JsonFromVariant(value, true).empty()) std::abort();
  for (int round = 0; round < 2; ++round) {
    const nimbus::Variant again = nimbus::VariantFromJson(json.c_str());
    if (again.is_null() && json != "null") std::abort();
    json = nimbus::JsonFromVariant(again);
  }
  const std::string settled = nimbus::JsonFromVariant(nimbus::VariantFromJson(json.c_str()));
  if (settled != json) std::abort();
  return 0;
}
