#include "nimbus/app/runtime/variant_json.h"

#include <charconv>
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
  explicit JsonWriter(bool pretty_print) : pretty_print_(pretty_print) {
    out_.reserve(kInitialCapacity);
  }

  // `depth` counts the containers around `variant` (for the indentation of
  // pretty text).
  bool WriteValue(const Variant& variant, int depth) {
    switch (variant.type()) {
      case Variant::kInternalTypeNull:
        out_ += "null";
        return true;
      case Variant::kInternalTypeInt64: {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof(text), variant.int64_value());
        out_.append(text, result.ptr);
        return true;
      }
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
        return WriteVector(variant.vector(), depth);
      case Variant::kInternalTypeMap:
        return WriteMap(variant.map(), depth);
      case Variant::kInternalTypeStaticBlob:
      case Variant::kInternalTypeMutableBlob:
        variant_internal::LogBlobNotSupported();
        return false;
    }
    LogAssert("false");
    return false;
  }

  bool WriteVector(const std::vector<Variant>& vector, int depth) {
    out_ += '[';
    for (size_t i = 0; i < vector.size(); ++i) {
      NewLine(depth + 1);
      if (!WriteValue(vector[i], depth + 1)) return false;
      if (i + 1 < vector.size()) out_ += ',';
    }
    NewLine(depth);
    out_ += ']';
    return true;
  }

  bool WriteMap(const std::map<Variant, Variant>& map, int depth) {
    // Distinct string keys always have distinct texts (strings order by their
    // text); only a map with other keys needs the check for texts that clash.
    bool only_string_keys = true;
    for (const auto& entry : map) {
      if (!entry.first.is_string()) {
        only_string_keys = false;
        break;
      }
    }
    std::set<std::string> seen;
    std::string key;
    out_ += '{';
    size_t remaining = map.size();
    for (const auto& entry : map) {
      NewLine(depth + 1);
      if (only_string_keys) {
        if (!WriteString(entry.first.string_value())) return false;
      } else {
        if (!variant_internal::MapKeyText(entry.first, &seen, &key)) return false;
        if (!WriteString(key.c_str())) return false;
      }
      out_ += ':';
      if (pretty_print_) out_ += ' ';
      if (!WriteValue(entry.second, depth + 1)) return false;
      if (--remaining > 0) out_ += ',';
    }
    NewLine(depth);
    out_ += '}';
    return true;
  }

  const std::string& text() const { return out_; }

 private:
  static constexpr size_t kInitialCapacity = 1024;

  void NewLine(int depth) {
    if (!pretty_print_) return;
    out_ += '\n';
    out_.append(2 * static_cast<size_t>(depth), ' ');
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
    // Text of printable ASCII other than quote and backslash is written as
    // it is; anything else goes through the full escaper.
    const size_t length = std::strlen(text);
    if (IsPlain(text, length)) {
      out_ += '"';
      out_.append(text, length);
      out_ += '"';
      return true;
    }
    // Non-UTF-8 bytes are allowed (written as \x escapes), so this succeeds.
    return flatbuffers::EscapeString(text, length, &out_, /*allow_non_utf8=*/true,
                                     /*natural_utf8=*/false);
  }

  // True when every byte is in ' '..'~' and none is '"' or '\\': eight bytes
  // per step, with the usual word-wide tests for a byte below a bound.
  static bool IsPlain(const char* text, size_t length) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    auto has_below = [](uint64_t x, uint8_t bound) {
      return ((x - kOnes * bound) & ~x & kHighs) != 0;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t x;
      std::memcpy(&x, text + i, 8);
      // Bytes >= 0x7F: with one added, their high bit is set (or was).
      const bool outside = has_below(x, 0x20) || ((x | (x + kOnes)) & kHighs) != 0;
      if (outside || has_below(x ^ (kOnes * '"'), 1) || has_below(x ^ (kOnes * '\\'), 1)) {
        return false;
      }
    }
    for (; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < ' ' || c > '~' || c == '"' || c == '\\') return false;
    }
    return true;
  }

  const bool pretty_print_;
  std::string out_;
};

}  // namespace

std::string JsonFromVariant(const Variant& variant) { return JsonFromVariant(variant, false); }

std::string JsonFromVariant(const Variant& variant, bool pretty_print) {
  JsonWriter writer(pretty_print);
  return writer.WriteValue(variant, 0) ? writer.text() : std::string();
}

std::string JsonFromVariantMap(const std::map<Variant, Variant>& map) {
  JsonWriter writer(false);
  return writer.WriteMap(map, 0) ? writer.text() : std::string();
}

std::string JsonFromVariantVector(const std::vector<Variant>& vector) {
  JsonWriter writer(false);
  return writer.WriteVector(vector, 0) ? writer.text() : std::string();
}

Variant VariantFromJson(const char* text) {
  if (text == nullptr) return Variant();
  flatbuffers::Parser parser;
  flexbuffers::Builder builder(kJsonFlexbufferInitialSize, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!parser.ParseFlexBuffer(text, nullptr, &builder)) return Variant();
  return VariantFromFlexbuffer(flexbuffers::GetRoot(builder.GetBuffer()));
}

}  // namespace nimbus
