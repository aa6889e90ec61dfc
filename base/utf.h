// Conversion between UTF-8 and UTF-16, the one used by every component (the
// host, the stand-in engine and its test host, the Nimbus runtime). Portable
// code without system calls, so it behaves the same on every platform.
//
// One policy for ill-formed input: it is replaced, never dropped and never a
// reason to stop. An unpaired UTF-16 surrogate becomes U+FFFD; in UTF-8 every
// maximal ill-formed subpart (a stray continuation byte, a byte that never
// starts a sequence, a truncated sequence, an overlong form, an encoded
// surrogate, a value above U+10FFFF) becomes one U+FFFD, the practice Unicode
// recommends. Each call returns true when the input was well formed and false
// when something was replaced; the output is complete either way, so a caller
// that must refuse ill-formed text checks the result, and one that may show it
// uses the output.
//
// Embedded NUL characters are ordinary characters and are kept. `*out` is
// replaced, and must not be the text that `text` views. All calls are
// thread-safe (no shared state).
//
// The overloads are chosen by text type: `char` is UTF-8, `char16_t` UTF-16,
// and on Windows `wchar_t` is UTF-16 too (the `W` API's text).

#ifndef BASE_UTF_H_
#define BASE_UTF_H_

#include <string>
#include <string_view>

namespace kinly {

// Sets `*out` to `text` as UTF-8.
bool ToUtf8(std::u16string_view text, std::string* out);
#if defined(_WIN32)
bool ToUtf8(std::wstring_view text, std::string* out);
#endif
// Sets `*out` to `text` with its ill-formed parts replaced.
bool ToUtf8(std::string_view text, std::string* out);

// Sets `*out` to UTF-8 `text` in the form of `*out`: UTF-16, or for a
// `std::string` UTF-8 with its ill-formed parts replaced.
bool FromUtf8(std::string_view text, std::u16string* out);
#if defined(_WIN32)
bool FromUtf8(std::string_view text, std::wstring* out);
#endif
bool FromUtf8(std::string_view text, std::string* out);

// Appends `code_point` to `*out` as UTF-8. `code_point` is a Unicode scalar
// value: at most U+10FFFF and not a surrogate.
void AppendUtf8(char32_t code_point, std::string* out);

}  // namespace kinly

#endif  // BASE_UTF_H_
