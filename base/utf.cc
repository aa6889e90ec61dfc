/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and turns ill-formed UTF-8 into
 * well-formed UTF-8. Each conversion clears its output first, so the input must not be a view of
 * it. An ill-formed part becomes U+FFFD and the work goes on to the end, so the output is complete
 * even when the result is false.
 */
#include "base/utf.h"

#include <cstdint>

namespace kinly {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at `text[*at]` and moves `*at` past it. An
// ill-formed part gives kReplacement (and clears `*well_formed`); `*at` then
// moves past its maximal ill-formed subpart, at least one byte.
char32_t DecodeUtf8(std::string_view text, size_t* at, bool* well_formed) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  ++*at;
  if (lead < 0x80) return lead;
  size_t continuation_bytes;
  char32_t code_point;
  // The range of the first continuation byte; the later ones are 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF; like stray
  // continuation bytes, they match no branch and are refused alone.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_bytes = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_bytes = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_bytes = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *well_formed = false;
    return kReplacement;
  }
  for (size_t i = 0; i < continuation_bytes; ++i) {
    if (*at >= text.size()) {
      *well_formed = false;
      return kReplacement;
    }
    const auto byte = static_cast<unsigned char>(text[*at]);
    // The offending byte is not consumed, so it is decoded next as a lead: E2 82 41 gives U+FFFD
    // and then "A".
    if (byte < low || byte > high) {
      *well_formed = false;
      return kReplacement;
    }
    // The narrowed range holds for the first continuation byte only.
    low = 0x80;
    high = 0xBF;
    // For E2 82 AC the value grows from 2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
    ++*at;
  }
  return code_point;
}

}  // namespace

// The value is not checked here; the conversions below pass only decoded scalar values or U+FFFD.
void AppendUtf8(char32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

namespace {

template <typename Char16>
bool Utf16ToUtf8(std::basic_string_view<Char16> text, std::string* out) {
  out->clear();
  // Only a first guess: one unit can need three bytes, and the string then grows.
  out->reserve(text.size());
  bool well_formed = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<uint16_t>(text[i]);
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Zero is no low surrogate, so a high one at the end of the text counts as unpaired.
      const auto next = i + 1 < text.size() ? static_cast<uint16_t>(text[i + 1]) : uint16_t{0};
      if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        code_point = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        code_point = kReplacement;
        well_formed = false;
      }
    }
    AppendUtf8(code_point, out);
  }
  return well_formed;
}

template <typename Char16>
bool Utf8ToUtf16(std::string_view text, std::basic_string<Char16>* out) {
  out->clear();
  // Enough for any input, since no sequence gives more units than it has bytes.
  out->reserve(text.size());
  bool well_formed = true;
  for (size_t at = 0; at < text.size();) {
    const char32_t code_point = DecodeUtf8(text, &at, &well_formed);
    if (code_point >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, whose top bits 0x3D give D83D and low bits 0x200
      // give DE00.
      out->push_back(static_cast<Char16>(0xD800 + ((code_point - 0x10000) >> 10)));
      out->push_back(static_cast<Char16>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<Char16>(code_point));
    }
  }
  return well_formed;
}

}  // namespace

bool ToUtf8(std::u16string_view text, std::string* out) { return Utf16ToUtf8(text, out); }

bool FromUtf8(std::string_view text, std::u16string* out) { return Utf8ToUtf16(text, out); }

#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");
bool ToUtf8(std::wstring_view text, std::string* out) { return Utf16ToUtf8(text, out); }
bool FromUtf8(std::string_view text, std::wstring* out) { return Utf8ToUtf16(text, out); }
#endif

bool FromUtf8(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  bool well_formed = true;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    // A fresh flag for each sequence, because a genuine U+FFFD in the text decodes to the same
    // value as a failure.
    bool sequence_well_formed = true;
    DecodeUtf8(text, &at, &sequence_well_formed);
    if (sequence_well_formed) {
      out->append(text.substr(start, at - start));
    } else {
      AppendUtf8(kReplacement, out);
      well_formed = false;
    }
  }
  return well_formed;
}

bool ToUtf8(std::string_view text, std::string* out) { return FromUtf8(text, out); }

}  // namespace kinly
