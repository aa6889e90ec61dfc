/*
 * Orders two EncodableValues three ways, as -1, 0 or 1, for the comparison operators in the
 * header. CompareEncodableValues settles differing alternatives by index, then passes the held
 * values to the helper for their type. Lists and maps come back to it for their elements, so the
 * recursion follows the nesting of the values.
 */
#include "flutter/encodable_value.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace flutter {
namespace internal {

namespace {

// Both < tests are false once a NaN is involved, so only equal numbers and NaNs get past them. For
// a = NaN and b = 1.0 the flags differ and the result is 1.
int CompareDoubles(double a, double b) {
  if (a < b) return -1;
  if (b < a) return 1;
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // Equal numbers (+0.0 and -0.0 included), or two NaNs: equal. One NaN:
  // after every number.
  if (a_nan == b_nan) return 0;
  return a_nan ? 1 : -1;
}

template <typename T>
int CompareScalars(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    // Floats widen to double exactly, so their order is unchanged.
    return CompareDoubles(a, b);
  } else if constexpr (std::is_same_v<T, EncodableValue>) {
    return CompareEncodableValues(a, b);
  } else if constexpr (std::is_same_v<T, CustomEncodableValue>) {
    // Once, not once each way: the held values may nest further values.
    return CustomEncodableValue::Compare(a, b);
  } else {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
  }
}

template <typename T>
int CompareSequences(const std::vector<T>& a, const std::vector<T>& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  // The first unequal element decides. {1.0} against {1.0, NaN} has none in the one common
  // position, so the shorter list orders first.
  for (size_t i = 0; i < common; ++i) {
    const int result = CompareScalars(a[i], b[i]);
    if (result != 0) return result;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareMaps(const EncodableMap& a, const EncodableMap& b) {
  auto x = a.begin();
  auto y = b.begin();
  // Both maps iterate in key order, so equal maps line up entry by entry whatever order they were
  // filled in.
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    int result = CompareEncodableValues(x->first, y->first);
    if (result == 0) result = CompareEncodableValues(x->second, y->second);
    if (result != 0) return result;
  }
  if (x == a.end()) return y == b.end() ? 0 : -1;
  return 1;
}

int CompareStrings(const std::string& a, const std::string& b) {
  // Map keys tend to differ in their first byte: settled without a call.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    // char may be signed; without the casts 0xc3 could order before 0x7f.
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  const int result = a.compare(b);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

int CompareEncodableValues(const EncodableValue& a, const EncodableValue& b) {
  // Must come first: the code below dereferences get_if on b unchecked, which needs both sides to
  // hold the same alternative. An int32_t 1 (index 2) thus orders before an int64_t 1 (index 3).
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  // Strings, the most common map keys, without a visit.
  if (const auto* x = std::get_if<std::string>(&a)) {
    return CompareStrings(*x, *std::get_if<std::string>(&b));
  }
  return std::visit(
      [&b](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        const T& y = *std::get_if<T>(&b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return CompareMaps(x, y);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return CompareStrings(x, y);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> ||
                             std::is_same_v<T, std::vector<int32_t>> ||
                             std::is_same_v<T, std::vector<int64_t>> ||
                             std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<float>> ||
                             std::is_same_v<T, EncodableList>) {
          return CompareSequences(x, y);
        } else {
          // bool, the integers, double and CustomEncodableValue.
          return CompareScalars(x, y);
        }
      },
      static_cast<const EncodableValueVariant&>(a));
}

}  // namespace internal
}  // namespace flutter
