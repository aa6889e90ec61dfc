/*
 * Turns variants into FlexBuffers bytes and back. The writers hand an add step to Build, which
 * owns the builder; AddVariant picks the builder call for the variant's type and goes through
 * AddVector and AddMap, which call it again for their contents. A failure travels up as false
 * while the open containers are closed, and Build then drops the partial bytes. For reading, the
 * byte array overload verifies the buffer before the recursive overload walks it and copies the
 * texts out.
 */
#include "nimbus/variant/variant_flexbuffers.h"

#include <set>
#include <string>

#include "nimbus/runtime/log.h"
#include "nimbus/variant/variant_conversion_internal.h"

namespace nimbus {
namespace {

constexpr size_t kFlexbufferInitialSize = 512;

// Adds exactly one value, also when it fails (then a null stands in for it),
// so that an enclosing map's keys and values stay paired.
bool AddVariant(const Variant& variant, flexbuffers::Builder* builder);

// EndVector gets false for its typed flag, so even a vector of one type, such as {1, 2}, is
// written untyped; the reader would turn a typed one into an empty Vector.
bool AddVector(const std::vector<Variant>& vector, flexbuffers::Builder* builder) {
  const size_t start = builder->StartVector();
  bool ok = true;
  for (const Variant& element : vector) {
    ok = AddVariant(element, builder);
    if (!ok) break;
  }
  // Ended even after a failure, so the builder stays consistent.
  builder->EndVector(start, false, false);
  return ok;
}

// EndMap needs keys and values in whole pairs. A rejected key adds nothing and a failed value
// still adds a null, so stopping at either point keeps the count even.
bool AddMap(const std::map<Variant, Variant>& map, flexbuffers::Builder* builder) {
  const size_t start = builder->StartMap();
  // One set per map, so a nested map may reuse a key text of its parent.
  std::set<std::string> seen;
  bool ok = true;
  for (const auto& entry : map) {
    std::string key;
    ok = variant_internal::MapKeyText(entry.first, &seen, &key);
    if (!ok) break;
    builder->Key(key);
    ok = AddVariant(entry.second, builder);
    if (!ok) break;
  }
  builder->EndMap(start);
  return ok;
}

bool AddVariant(const Variant& variant, flexbuffers::Builder* builder) {
  switch (variant.type()) {
    case Variant::kInternalTypeNull:
      builder->Null();
      return true;
    case Variant::kInternalTypeInt64:
      builder->Int(variant.int64_value());
      return true;
    case Variant::kInternalTypeDouble:
      builder->Double(variant.double_value());
      return true;
    case Variant::kInternalTypeBool:
      builder->Bool(variant.bool_value());
      return true;
    case Variant::kInternalTypeStaticString:
    case Variant::kInternalTypeMutableString:
    case Variant::kInternalTypeSmallString:
      builder->String(variant.string_value());
      return true;
    case Variant::kInternalTypeVector:
      return AddVector(variant.vector(), builder);
    case Variant::kInternalTypeMap:
      return AddMap(variant.map(), builder);
    case Variant::kInternalTypeStaticBlob:
    case Variant::kInternalTypeMutableBlob:
      variant_internal::LogBlobNotSupported();
      builder->Null();
      return false;
  }
  LogAssert("false");
  builder->Null();
  return false;
}

// A finished buffer holds at least the root with its type and width bytes, so an empty result can
// only mean failure. Finish is skipped then, and the builder's content is discarded.
template <typename AddFunction>
std::vector<uint8_t> Build(AddFunction add) {
  flexbuffers::Builder builder(kFlexbufferInitialSize, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!add(&builder)) return std::vector<uint8_t>();
  builder.Finish();
  return builder.GetBuffer();
}

}  // namespace

std::vector<uint8_t> FlexbufferFromVariant(const Variant& variant) {
  return Build([&](flexbuffers::Builder* b) { return AddVariant(variant, b); });
}

std::vector<uint8_t> FlexbufferFromVariantMap(const std::map<Variant, Variant>& map) {
  return Build([&](flexbuffers::Builder* b) { return AddMap(map, b); });
}

std::vector<uint8_t> FlexbufferFromVariantVector(const std::vector<Variant>& vector) {
  return Build([&](flexbuffers::Builder* b) { return AddVector(vector, b); });
}

Variant VariantFromFlexbuffer(const flexbuffers::Reference& reference) {
  switch (reference.GetType()) {
    case flexbuffers::FBT_INT:
    case flexbuffers::FBT_INDIRECT_INT:
    case flexbuffers::FBT_UINT:
    case flexbuffers::FBT_INDIRECT_UINT:
      return Variant(reference.AsInt64());
    case flexbuffers::FBT_FLOAT:
    case flexbuffers::FBT_INDIRECT_FLOAT:
      return Variant(reference.AsDouble());
    case flexbuffers::FBT_KEY:
      return Variant::MutableStringFromStdString(reference.AsKey());
    case flexbuffers::FBT_STRING:
      return Variant::MutableStringFromStdString(reference.AsString().str());
    case flexbuffers::FBT_BOOL:
      return Variant(reference.AsBool());
    case flexbuffers::FBT_MAP: {
      const flexbuffers::Map map = reference.AsMap();
      const flexbuffers::TypedVector keys = map.Keys();
      const flexbuffers::Vector values = map.Values();
      Variant result = Variant::EmptyMap();
      std::map<Variant, Variant>& out = result.map();
      for (size_t i = 0; i < keys.size(); ++i) {
        // The key text is copied out of the buffer. Should a text occur twice, the later value
        // replaces the earlier one.
        out[Variant::MutableStringFromStdString(keys[i].AsKey())] =
            VariantFromFlexbuffer(values[i]);
      }
      return result;
    }
    case flexbuffers::FBT_VECTOR: {
      const flexbuffers::Vector vector = reference.AsVector();
      Variant result = Variant::EmptyVector();
      std::vector<Variant>& out = result.vector();
      out.reserve(vector.size());
      for (size_t i = 0; i < vector.size(); ++i) out.push_back(VariantFromFlexbuffer(vector[i]));
      return result;
    }
    case flexbuffers::FBT_BLOB:
      // Only this value becomes Null: the entries around a blob in a map or vector are still read,
      // whereas a single blob makes the writers return nothing.
      LogError("Flexbuffers containing blobs are not supported.");
      return Variant();
    default:
      if (reference.IsTypedVector() || reference.IsFixedTypedVector() ||
          reference.GetType() == flexbuffers::FBT_VECTOR_BOOL) {
        return Variant::EmptyVector();
      }
      return Variant();
  }
}

Variant VariantFromFlexbuffer(const std::vector<uint8_t>& buffer) {
  // Must come first, since GetRoot finds the root's type and width in the last bytes of the buffer
  // and needs them to exist.
  if (!flexbuffers::VerifyBuffer(buffer.data(), buffer.size())) return Variant();
  return VariantFromFlexbuffer(flexbuffers::GetRoot(buffer));
}

}  // namespace nimbus
