#include "nimbus/variant/variant_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "flatbuffers/util.h"
#include "nimbus/variant/variant_conversion_internal.h"
#include "nimbus/variant/variant_flexbuffers.h"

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

// Reads the plain JSON that our writer and most peers produce, straight into
// a Variant, with the same result the FlatBuffers parser route gives:
// objects with quoted keys, arrays, strings of printable ASCII with the
// simple escapes (\" \\ \/ \b \f \n \r \t), true, false, null, and numbers in
// JSON's form (integers of up to 18 digits directly; other numbers through
// FlatBuffers' own conversion). Anything else (comments, single quotes,
// other escapes, bytes outside printable ASCII, nan/inf, trailing commas,
// repeated keys, deep nesting, text after the value) makes it give up, and
// the caller takes the parser route, which decides.
class PlainJsonReader {
 public:
  explicit PlainJsonReader(const char* text) : p_(text) {}

  // True with the value in `*out` when the whole text was read.
  bool Read(Variant* out) {
    if (!ReadValue(out, 1)) return false;
    SkipBlanks();
    return *p_ == '\0';
  }

 private:
  // Far below the parser's own limit.
  static constexpr int kMaxDepth = 32;

  void SkipBlanks() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t') ++p_;
  }

  // After a literal or number: what may follow a value.
  bool AtDelimiter() const {
    const char c = *p_;
    return c == '\0' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',' ||
           c == ']' || c == '}';
  }

  bool ReadLiteral(const char* word, size_t length) {
    if (std::strncmp(p_, word, length) != 0) return false;
    p_ += length;
    return AtDelimiter();
  }

  bool ReadValue(Variant* out, int depth) {
    if (depth > kMaxDepth) return false;
    SkipBlanks();
    switch (*p_) {
      case '{':
        return ReadMap(out, depth);
      case '[':
        return ReadVector(out, depth);
      case '"': {
        std::string text;
        if (!ReadString(&text)) return false;
        *out = Variant::MutableStringFromStdString(std::move(text));
        return true;
      }
      case 't':
        *out = Variant(true);
        return ReadLiteral("true", 4);
      case 'f':
        *out = Variant(false);
        return ReadLiteral("false", 5);
      case 'n':
        *out = Variant();
        return ReadLiteral("null", 4);
      default:
        return ReadNumber(out);
    }
  }

  bool ReadMap(Variant* out, int depth) {
    ++p_;  // '{'
    *out = Variant::EmptyMap();
    std::map<Variant, Variant>& map = out->map();
    SkipBlanks();
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      SkipBlanks();
      if (*p_ != '"' || !ReadString(&key)) return false;
      SkipBlanks();
      if (*p_++ != ':') return false;
      Variant value;
      if (!ReadValue(&value, depth + 1)) return false;
      // Keys usually arrive in order (our writer writes them so): the end
      // as the hint then costs one comparison.
      const size_t before = map.size();
      map.emplace_hint(map.end(), Variant::MutableStringFromStdString(std::move(key)),
                       std::move(value));
      if (map.size() == before) return false;  // a repeated key
      key.clear();
      SkipBlanks();
      if (*p_ == ',') {
        ++p_;
      } else if (*p_ == '}') {
        ++p_;
        return true;
      } else {
        return false;
      }
    }
  }

  bool ReadVector(Variant* out, int depth) {
    ++p_;  // '['
    *out = Variant::EmptyVector();
    std::vector<Variant>& vector = out->vector();
    SkipBlanks();
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      vector.emplace_back();
      if (!ReadValue(&vector.back(), depth + 1)) return false;
      SkipBlanks();
      if (*p_ == ',') {
        ++p_;
      } else if (*p_ == ']') {
        ++p_;
        return true;
      } else {
        return false;
      }
    }
  }

  bool ReadString(std::string* text) {
    ++p_;  // '"'
    for (;;) {
      const char* run = p_;
      while (static_cast<unsigned char>(*p_) >= ' ' && static_cast<unsigned char>(*p_) <= '~' &&
             *p_ != '"' && *p_ != '\\') {
        ++p_;
      }
      text->append(run, p_);
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;
      switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
          *text += p_[1];
          break;
        case 'b':
          *text += '\b';
          break;
        case 'f':
          *text += '\f';
          break;
        case 'n':
          *text += '\n';
          break;
        case 'r':
          *text += '\r';
          break;
        case 't':
          *text += '\t';
          break;
        default:
          return false;
      }
      p_ += 2;
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool ReadNumber(Variant* out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
    } else if (IsDigit(*p_)) {
      while (IsDigit(*p_)) ++p_;
    } else {
      return false;
    }
    const size_t integer_digits = static_cast<size_t>(p_ - digits);
    bool is_integer = true;
    if (*p_ == '.') {
      is_integer = false;
      ++p_;
      if (!IsDigit(*p_)) return false;
      while (IsDigit(*p_)) ++p_;
    }
    if (*p_ == 'e' || *p_ == 'E') {
      is_integer = false;
      ++p_;
      if (*p_ == '+' || *p_ == '-') ++p_;
      if (!IsDigit(*p_)) return false;
      while (IsDigit(*p_)) ++p_;
    }
    if (!AtDelimiter()) return false;
    if (is_integer && integer_digits <= 18) {
      int64_t value = 0;
      for (const char* d = digits; d < p_; ++d) value = value * 10 + (*d - '0');
      *out = Variant(negative ? -value : value);
      return true;
    }
    if (is_integer) return false;
    // The conversion the parser uses, on the same characters.
    char number[64];
    const size_t length = static_cast<size_t>(p_ - start);
    if (length >= sizeof(number)) return false;
    std::memcpy(number, start, length);
    number[length] = '\0';
    double value;
    if (!flatbuffers::StringToNumber(number, &value)) return false;
    *out = Variant(value);
    return true;
  }

  const char* p_;
};

Variant VariantFromJsonByParser(const char* text) {
  flatbuffers::Parser parser;
  flexbuffers::Builder builder(kJsonFlexbufferInitialSize, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!parser.ParseFlexBuffer(text, nullptr, &builder)) return Variant();
  return VariantFromFlexbuffer(flexbuffers::GetRoot(builder.GetBuffer()));
}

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
  Variant value;
  if (PlainJsonReader(text).Read(&value)) return value;
  return VariantFromJsonByParser(text);
}

}  // namespace nimbus
