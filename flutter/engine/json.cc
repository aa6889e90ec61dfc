/*
 * Converts between JSON text and EncodableValue, with reserved object forms for what plain JSON
 * cannot express, such as typed lists, 64-bit integers, custom values and maps with keys that are
 * not strings. Reader is a recursive-descent parser over one position in the text: each method
 * starts at its first character and leaves the position just after what it consumed, or fails with
 * a reason and an offset. Objects are read as ordered members first and given their meaning
 * afterwards. The writers pick the plain form where it reads back as the same type and a reserved
 * form otherwise.
 */
#include "flutter/engine/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/utf.h"
#include "flutter/engine/script_codec.h"

namespace flutter_standin {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// ---------------------------------------------------------------------------
// Reading.

class Reader {
 public:
  // Keeps a view of the text, not a copy, so the text must outlive the reader. One reader serves
  // one document, as position and error are not reset.
  explicit Reader(std::string_view text) : text_(text) {}

  bool ParseDocument(EncodableValue* value) {
    SkipBlanks();
    if (!ParseValue(value, 0)) return false;
    SkipBlanks();
    // A complete value followed by more text is an error: "1 2" fails at offset 2.
    if (pos_ != text_.size()) return Fail("unexpected text after the value");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* reason) {
    // The first failure wins, so the innermost reason survives while the callers return false.
    // Offsets count bytes from 0.
    if (error_.empty()) error_ = std::string(reason) + " at " + std::to_string(pos_);
    return false;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The end reads as '\0', which matches no expected character, so callers can compare without
  // testing for the end first.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  void SkipBlanks() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                        text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // Checks the whole word but not what follows it: "nullx" passes here and fails in the caller,
    // which finds an 'x' where a separator or the end should be.
    if (text_.substr(pos_, word.size()) != word) return Fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  // Chooses the kind of value from its first character. `depth` counts the arrays and objects
  // around it, and the limit that ParseArray and ParseObject put on it bounds the recursion. On
  // failure `*value` may already have been written.
  bool ParseValue(EncodableValue* value, int depth) {
    if (AtEnd()) return Fail("missing value");
    switch (Peek()) {
      case 'n':
        *value = EncodableValue();
        return Literal("null");
      case 't':
        *value = EncodableValue(true);
        return Literal("true");
      case 'f':
        *value = EncodableValue(false);
        return Literal("false");
      case '"': {
        std::string s;
        if (!ParseString(&s)) return false;
        *value = EncodableValue(std::move(s));
        return true;
      }
      case '[': {
        EncodableList list;
        if (!ParseArray(&list, depth + 1)) return false;
        *value = EncodableValue(std::move(list));
        return true;
      }
      case '{':
        return ParseObject(value, depth + 1);
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return ParseNumber(value);
        return Fail("unexpected character");
    }
  }

  // Checks the JSON grammar first and converts afterwards. A fraction or an exponent makes a
  // double, even in 1.0 or 1e2; other numbers become int32_t when they fit and int64_t when they
  // do not.
  bool ParseNumber(EncodableValue* value) {
    const size_t start = pos_;
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (!(Peek() >= '0' && Peek() <= '9')) return Fail("invalid number");
    if (Peek() == '0') {
      ++pos_;
      // A zero must stand alone before the fraction or exponent: 0.5 is accepted, 05 is not.
      if (Peek() >= '0' && Peek() <= '9') return Fail("leading zero in number");
    } else {
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    bool is_integer = true;
    if (Peek() == '.') {
      is_integer = false;
      ++pos_;
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("invalid number");
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      is_integer = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("invalid number");
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    const std::string digits(text_.substr(start, pos_ - start));
    if (!is_integer) {
      *value = EncodableValue(std::strtod(digits.c_str(), nullptr));
      return true;
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t accumulated = 0;
    for (size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
      const int digit = digits[i] - '0';
      // Tests before multiplying, as signed overflow is undefined. With -922337203685477580 so
      // far, a digit 8 gives the limit -922337203685477580 and passes, ending at INT64_MIN; a
      // digit 9 gives -922337203685477579 and is refused.
      if (accumulated < (std::numeric_limits<int64_t>::min() + digit) / 10) {
        // Back to the start, so the error points at the number rather than behind it.
        pos_ = start;
        return Fail("integer out of range");
      }
      accumulated = accumulated * 10 - digit;
    }
    if (!negative) {
      // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is out
      // of range.
      if (accumulated == std::numeric_limits<int64_t>::min()) {
        pos_ = start;
        return Fail("integer out of range");
      }
      accumulated = -accumulated;
    }
    if (accumulated >= std::numeric_limits<int32_t>::min() &&
        accumulated <= std::numeric_limits<int32_t>::max()) {
      *value = EncodableValue(static_cast<int32_t>(accumulated));
    } else {
      *value = EncodableValue(accumulated);
    }
    return true;
  }

  bool ParseHex4(uint32_t* code) {
    // The position never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return Fail("short \\u escape");
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return Fail("invalid \\u escape");
      }
      result = result * 16 + digit;
    }
    // Moves on only when all four digits are good; an error therefore reports the offset of the
    // first digit.
    pos_ += 4;
    *code = result;
    return true;
  }

  // Appends the decoded text to `*out` and leaves the position after the closing quote. Bytes from
  // 0x20 up are copied unchanged, so UTF-8 in the text passes through without being checked.
  bool ParseString(std::string* out) {
    ++pos_;  // opening quote
    while (true) {
      if (AtEnd()) return Fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      if (c != '\\') {
        out->push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (AtEnd()) return Fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t code = 0;
          if (!ParseHex4(&code)) return false;
          // A low surrogate means something only after a high one, and the branch below consumes
          // those pairs whole.
          if (code >= 0xDC00 && code <= 0xDFFF) return Fail("lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return Fail("lone high surrogate");
            pos_ += 2;
            uint32_t low = 0;
            if (!ParseHex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          kinly::AppendUtf8(code, out);
          break;
        }
        default:
          // Back onto the unknown letter, so the error points at it.
          --pos_;
          return Fail("invalid escape");
      }
    }
  }

  bool ParseArray(EncodableList* list, int depth) {
    // Checked before any element is read, which stops the recursion at the limit. An outermost
    // array has depth 1.
    if (depth > kMaxJsonDepth) return Fail("nested too deeply");
    ++pos_;  // [
    SkipBlanks();
    // The empty array is handled apart, so that after a comma an element must follow: "[1,]" fails
    // with "unexpected character".
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipBlanks();
      EncodableValue element;
      if (!ParseValue(&element, depth)) return false;
      list->push_back(std::move(element));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  // Reads the members of an object in text order.
  bool ParseMembers(std::vector<std::pair<std::string, EncodableValue>>* members, int depth) {
    // Keeps the members in a vector rather than a map, since ParseObject looks at their number and
    // names before it decides what the object stands for.
    ++pos_;  // {
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipBlanks();
      if (Peek() != '"') return Fail("expected a string key");
      const size_t key_pos = pos_;
      std::string key;
      if (!ParseString(&key)) return false;
      for (const auto& member : *members) {
        if (member.first == key) {
          // Back to the opening quote of the repeated key for the error offset.
          pos_ = key_pos;
          return Fail("duplicate key");
        }
      }
      SkipBlanks();
      if (Peek() != ':') return Fail("expected ':'");
      ++pos_;
      SkipBlanks();
      EncodableValue member_value;
      if (!ParseValue(&member_value, depth)) return false;
      members->emplace_back(std::move(key), std::move(member_value));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  template <typename T>
  bool NumbersAs(const EncodableValue& list_value, std::vector<T>* out) {
    // The elements have been parsed as ordinary values by now, so this step only narrows or widens
    // them to T.
    const auto* list = std::get_if<EncodableList>(&list_value);
    if (!list) return Fail("typed list needs an array");
    for (const EncodableValue& element : *list) {
      if constexpr (std::is_floating_point_v<T>) {
        if (const auto* d = std::get_if<double>(&element)) {
          out->push_back(static_cast<T>(*d));
          continue;
        }
        // Whole numbers are welcome in a floating-point list, so [1, 2.5] works although its
        // elements have different types.
        if (std::holds_alternative<int32_t>(element) || std::holds_alternative<int64_t>(element)) {
          out->push_back(static_cast<T>(element.LongValue()));
          continue;
        }
        return Fail("typed list element is not a number");
      } else {
        // The parsed type decides, not the value: 1.0 was read as a double and is refused in an
        // integer list.
        if (!std::holds_alternative<int32_t>(element) && !std::holds_alternative<int64_t>(element)) {
          return Fail("typed list element is not an integer");
        }
        const int64_t n = element.LongValue();
        // Compared as int64_t before the cast, which would otherwise wrap: 256 in a "$uint8" list
        // is an error and not 0.
        if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
          return Fail("typed list element out of range");
        }
        out->push_back(static_cast<T>(n));
      }
    }
    return true;
  }

  // Tells reserved forms from ordinary maps by the number and names of the members. {"$uint8":[1]}
  // is a typed list, but {"$uint8":[1],"a":2} is a map with two keys.
  bool ParseObject(EncodableValue* value, int depth) {
    if (depth > kMaxJsonDepth) return Fail("nested too deeply");
    const size_t start = pos_;
    std::vector<std::pair<std::string, EncodableValue>> members;
    if (!ParseMembers(&members, depth)) return false;
    const size_t end = pos_;
    pos_ = start;  // errors about the object's shape point at its start
    bool ok = true;
    // The two members may come in either order, hence the mirrored test below.
    if (members.size() == 2 && members[0].first == "$custom" && members[1].first == "value") {
      ok = MakeCustom(members[0].second, std::move(members[1].second), value);
    } else if (members.size() == 2 && members[1].first == "$custom" &&
               members[0].first == "value") {
      ok = MakeCustom(members[1].second, std::move(members[0].second), value);
    } else if (members.size() == 1 && !members[0].first.empty() && members[0].first[0] == '$' &&
               members[0].first != "$custom") {
      ok = MakeTyped(members[0].first, members[0].second, value);
    } else {
      for (const auto& member : members) {
        // Any other object that contains "$custom" is refused rather than read as a map, so a
        // missing or extra member does not go unnoticed.
        if (member.first == "$custom") {
          ok = Fail("\"$custom\" needs exactly the members \"$custom\" and \"value\"");
          break;
        }
      }
      if (ok) {
        EncodableMap map;
        for (auto& member : members) {
          map.emplace(EncodableValue(std::move(member.first)), std::move(member.second));
        }
        *value = EncodableValue(std::move(map));
      }
    }
    // Only success moves past the object again; after a failure the position no longer matters, as
    // the error is already recorded.
    if (ok) pos_ = end;
    return ok;
  }

  bool MakeCustom(const EncodableValue& type, EncodableValue inner, EncodableValue* value) {
    // The type must have been read as int32_t, so 200.0 and {"$int64":200} are both refused.
    const auto* n = std::get_if<int32_t>(&type);
    if (!n || *n < 128 || *n > 255) return Fail("\"$custom\" must be an integer from 128 to 255");
    *value = EncodableValue(
        CustomEncodableValue(ScriptCustomValue{static_cast<uint8_t>(*n), std::move(inner)}));
    return true;
  }

  bool MakeTyped(const std::string& tag, const EncodableValue& content, EncodableValue* value) {
    if (tag == "$uint8") {
      std::vector<uint8_t> v;
      if (!NumbersAs(content, &v)) return false;
      *value = EncodableValue(std::move(v));
    } else if (tag == "$int32") {
      std::vector<int32_t> v;
      if (!NumbersAs(content, &v)) return false;
      *value = EncodableValue(std::move(v));
    } else if (tag == "$int64") {
      // This tag has two uses: with a number it sets the width, so {"$int64":5} is an int64_t
      // where a bare 5 is an int32_t; with an array it makes a typed list.
      if (std::holds_alternative<int32_t>(content) || std::holds_alternative<int64_t>(content)) {
        *value = EncodableValue(content.LongValue());
        return true;
      }
      // Tested here for a message that names both uses; NumbersAs would mention only the array.
      if (!std::holds_alternative<EncodableList>(content)) {
        return Fail("\"$int64\" needs an integer or an array");
      }
      std::vector<int64_t> v;
      if (!NumbersAs(content, &v)) return false;
      *value = EncodableValue(std::move(v));
    } else if (tag == "$float64") {
      std::vector<double> v;
      if (!NumbersAs(content, &v)) return false;
      *value = EncodableValue(std::move(v));
    } else if (tag == "$float32") {
      std::vector<float> v;
      if (!NumbersAs(content, &v)) return false;
      *value = EncodableValue(std::move(v));
    } else if (tag == "$map") {
      const auto* entries = std::get_if<EncodableList>(&content);
      if (!entries) return Fail("\"$map\" needs an array of [key, value] pairs");
      EncodableMap map;
      for (const EncodableValue& entry : *entries) {
        const auto* pair = std::get_if<EncodableList>(&entry);
        // Each entry must have exactly two elements, so the indexing below stays in range.
        if (!pair || pair->size() != 2) return Fail("\"$map\" needs an array of [key, value] pairs");
        // ParseMembers cannot catch this case, as these keys are array elements and may be of any
        // type; emplace reports the repeat instead.
        if (!map.emplace((*pair)[0], (*pair)[1]).second) return Fail("duplicate key");
      }
      *value = EncodableValue(std::move(map));
    } else {
      // Not a reserved form: an ordinary map with one key.
      EncodableMap map;
      map.emplace(EncodableValue(tag), content);
      *value = EncodableValue(std::move(map));
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Writing.

void WriteString(const std::string& s, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          *out += "\\u00";
          out->push_back(kDigits[(c >> 4) & 0xF]);
          out->push_back(kDigits[c & 0xF]);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

void WriteDouble(double d, std::string* out) {
  // Handled before the loop below, because NaN is unequal even to itself and no precision would
  // ever match.
  if (std::isnan(d)) {
    *out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    *out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buffer[40];
  // Looks for the fewest digits that read back as the same double; 17 are enough for any finite
  // one. For 123.0, one digit gives 1e+02 and two give 1.2e+02, both wrong, and three give 123.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof(buffer), "%.*g", precision, d);
    if (std::strtod(buffer, nullptr) == d) break;
  }
  std::string text(buffer);
  // Without a point or an exponent the text would be read back as an integer, so 123 becomes
  // 123.0, while 1e+20 stays as it is.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  *out += text;
}

template <typename T>
void WriteNumbers(const char* tag, const std::vector<T>& values, std::string* out) {
  *out += "{\"";
  *out += tag;
  *out += "\":[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out->push_back(',');
    if constexpr (std::is_floating_point_v<T>) {
      // Floats are widened first and so get the digits of the double: 0.1f is written as
      // 0.10000000149011612.
      WriteDouble(static_cast<double>(values[i]), out);
    } else {
      *out += std::to_string(values[i]);
    }
  }
  *out += "]}";
}

// Declared ahead because WriteMap and WriteValue call each other for nested values.
void WriteValue(const EncodableValue& value, std::string* out);

void WriteMap(const EncodableMap& map, std::string* out) {
  bool plain = true;
  for (const auto& entry : map) {
    const auto* key = std::get_if<std::string>(&entry.first);
    // One key that is not a string, or that starts with '$', puts the whole map in the "$map"
    // form. A plain object could not hold the first, and the second could be mistaken for a
    // reserved form on reading.
    if (!key || (!key->empty() && (*key)[0] == '$')) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out->push_back('{');
    bool first = true;
    for (const auto& entry : map) {
      if (!first) out->push_back(',');
      first = false;
      // The scan above has shown that each key is a string, so std::get cannot throw here.
      WriteString(std::get<std::string>(entry.first), out);
      out->push_back(':');
      WriteValue(entry.second, out);
    }
    out->push_back('}');
    return;
  }
  *out += "{\"$map\":[";
  bool first = true;
  for (const auto& entry : map) {
    if (!first) out->push_back(',');
    first = false;
    // Each entry is a pair in an array, where the key can be a value of any kind: a map from 1 to
    // "x" gives {"$map":[[1,"x"]]}.
    out->push_back('[');
    WriteValue(entry.first, out);
    out->push_back(',');
    WriteValue(entry.second, out);
    out->push_back(']');
  }
  *out += "]}";
}

// Appends to `*out` and recurses into lists, maps and custom values. The branches test the exact
// stored type, so each number keeps its width and each typed list its tag.
void WriteValue(const EncodableValue& value, std::string* out) {
  if (value.IsNull()) {
    *out += "null";
  } else if (const auto* b = std::get_if<bool>(&value)) {
    *out += *b ? "true" : "false";
  } else if (const auto* i32 = std::get_if<int32_t>(&value)) {
    *out += std::to_string(*i32);
  } else if (const auto* i64 = std::get_if<int64_t>(&value)) {
    // A bare integer in the int32_t range reads back as int32_t: say the width.
    if (*i64 >= std::numeric_limits<int32_t>::min() && *i64 <= std::numeric_limits<int32_t>::max()) {
      *out += "{\"$int64\":" + std::to_string(*i64) + "}";
    } else {
      *out += std::to_string(*i64);
    }
  } else if (const auto* d = std::get_if<double>(&value)) {
    WriteDouble(*d, out);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    WriteString(*s, out);
  } else if (const auto* u8 = std::get_if<std::vector<uint8_t>>(&value)) {
    WriteNumbers("$uint8", *u8, out);
  } else if (const auto* l32 = std::get_if<std::vector<int32_t>>(&value)) {
    WriteNumbers("$int32", *l32, out);
  } else if (const auto* l64 = std::get_if<std::vector<int64_t>>(&value)) {
    WriteNumbers("$int64", *l64, out);
  } else if (const auto* f64 = std::get_if<std::vector<double>>(&value)) {
    WriteNumbers("$float64", *f64, out);
  } else if (const auto* f32 = std::get_if<std::vector<float>>(&value)) {
    WriteNumbers("$float32", *f32, out);
  } else if (const auto* list = std::get_if<EncodableList>(&value)) {
    out->push_back('[');
    for (size_t i = 0; i < list->size(); ++i) {
      if (i) out->push_back(',');
      WriteValue((*list)[i], out);
    }
    out->push_back(']');
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    WriteMap(*map, out);
  } else if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    if (const auto* script_value = custom->get_if<ScriptCustomValue>()) {
      *out += "{\"$custom\":" + std::to_string(script_value->type) + ",\"value\":";
      // The inner value is written by the same rules, so custom values can nest.
      WriteValue(script_value->value, out);
      out->push_back('}');
    } else {
      // A custom value of a type the script does not know; it has no JSON form.
      *out += "null";
    }
  }
}

}  // namespace

bool ParseJson(std::string_view text, EncodableValue* value, std::string* error) {
  Reader reader(text);
  // Parsed into a local, so a half-read value does not reach the caller: a failure sets `*value`
  // to null, and a success leaves `*error` untouched.
  EncodableValue result;
  if (!reader.ParseDocument(&result)) {
    *value = EncodableValue();
    *error = reader.error();
    return false;
  }
  *value = std::move(result);
  return true;
}

// Produces one line without blanks, since control characters inside strings are escaped.
std::string ToJson(const EncodableValue& value) {
  std::string out;
  WriteValue(value, &out);
  return out;
}

}  // namespace flutter_standin
