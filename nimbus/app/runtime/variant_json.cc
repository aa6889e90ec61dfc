#include "nimbus/app/runtime/variant_json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "flatbuffers/util.h"
#include "nimbus/app/runtime/variant_conversion_internal.h"
#include "nimbus/app/runtime/variant_flexbuffers.h"

namespace nimbus {
namespace {

constexpr size_t kJsonFlexbufferInitialSize = 256;

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty_print) : pretty_print_(pretty_print) {}

  bool WriteValue(const Variant& variant, const std::string& indent) {
    switch (variant.type()) {
      case Variant::kInternalTypeNull:
        out_ += "null";
        return true;
      case Variant::kInternalTypeInt64:
        out_ += std::to_string(static_cast<long long>(variant.int64_value()));
        return true;
      case Variant::kInternalTypeDouble:
        WriteDouble(variant.double_value());
        return true;
      case Variant::kInternalTypeBool:
        out_ += variant.bool_value() ? "true" : "false";
        return true;
      case Variant::kInternalTypeStaticString:
      case Variant::kInternalTypeMutableString:
      case Variant::kInternalTypeSmallString:
        return WriteString(variant.string_value());
      case Variant::kInternalTypeVector:
        return WriteVector(variant.vector(), indent);
      case Variant::kInternalTypeMap:
        return WriteMap(variant.map(), indent);
      case Variant::kInternalTypeStaticBlob:
      case Variant::kInternalTypeMutableBlob:
        variant_internal::LogBlobNotSupported();
        return false;
    }
    LogAssert("false");
    return false;
  }

  bool WriteVector(const std::vector<Variant>& vector, const std::string& indent) {
    const std::string child_indent = indent + "  ";
    out_ += '[';
    for (size_t i = 0; i < vector.size(); ++i) {
      NewLine(child_indent);
      if (!WriteValue(vector[i], child_indent)) return false;
      if (i + 1 < vector.size()) out_ += ',';
    }
    NewLine(indent);
    out_ += ']';
    return true;
  }

  bool WriteMap(const std::map<Variant, Variant>& map, const std::string& indent) {
    const std::string child_indent = indent + "  ";
    std::set<std::string> seen;
    out_ += '{';
    size_t remaining = map.size();
    for (const auto& entry : map) {
      NewLine(child_indent);
      std::string key;
      if (!variant_internal::MapKeyText(entry.first, &seen, &key)) return false;
      if (!WriteString(key.c_str())) return false;
      out_ += ':';
      if (pretty_print_) out_ += ' ';
      if (!WriteValue(entry.second, child_indent)) return false;
      if (--remaining > 0) out_ += ',';
    }
    NewLine(indent);
    out_ += '}';
    return true;
  }

  const std::string& text() const { return out_; }

 private:
  void NewLine(const std::string& indent) {
    if (!pretty_print_) return;
    out_ += '\n';
    out_ += indent;
  }

  void WriteDouble(double value) {
    // Spelled out, so that every C library writes the same and the parser
    // reads them back.
    if (std::isnan(value)) {
      out_ += "nan";
    } else if (std::isinf(value)) {
      out_ += value < 0 ? "-inf" : "inf";
    } else {
      char text[32];
      std::snprintf(text, sizeof(text), "%.17g", value);
      out_ += text;
    }
  }

  bool WriteString(const char* text) {
    // Non-UTF-8 bytes are allowed (written as \x escapes), so this succeeds.
    return flatbuffers::EscapeString(text, std::strlen(text), &out_, /*allow_non_utf8=*/true,
                                     /*natural_utf8=*/false);
  }

  const bool pretty_print_;
  std::string out_;
};

}  // namespace

std::string JsonFromVariant(const Variant& variant) { return JsonFromVariant(variant, false); }

std::string JsonFromVariant(const Variant& variant, bool pretty_print) {
  JsonWriter writer(pretty_print);
  return writer.WriteValue(variant, "") ? writer.text() : std::string();
}

std::string JsonFromVariantMap(const std::map<Variant, Variant>& map) {
  JsonWriter writer(false);
  return writer.WriteMap(map, "") ? writer.text() : std::string();
}

std::string JsonFromVariantVector(const std::vector<Variant>& vector) {
  JsonWriter writer(false);
  return writer.WriteVector(vector, "") ? writer.text() : std::string();
}

Variant VariantFromJson(const char* text) {
  if (text == nullptr) return Variant();
  flatbuffers::Parser parser;
  flexbuffers::Builder builder(kJsonFlexbufferInitialSize, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!parser.ParseFlexBuffer(text, nullptr, &builder)) return Variant();
  return VariantFromFlexbuffer(flexbuffers::GetRoot(builder.GetBuffer()));
}

}  // namespace nimbus
