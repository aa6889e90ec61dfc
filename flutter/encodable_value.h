// EncodableValue: the value type of the standard message codec.
//
// An EncodableValue is a std::variant over every type the standard codec can
// write, plus CustomEncodableValue for types that a StandardCodecSerializer
// subclass adds. Values are totally ordered (first by the alternative's index,
// then by the held value), so they can be keys of an EncodableMap and a map's
// order, and so its encoding, depends only on the keys' contents:
//   - doubles and the elements of float lists order by value; +0.0 and -0.0
//     are equal (as with ==); NaN equals NaN (whatever its sign or payload) and
//     orders after every number;
//   - lists order lexicographically by element, maps by their (key, value)
//     entries in map order;
//   - custom values as described at CustomEncodableValue.
// Equality agrees with the order: a == b exactly when neither orders first.
//
// Thread safety: like any value type; distinct objects may be used from
// different threads, a shared object only for reading.

#ifndef FLUTTER_ENCODABLE_VALUE_H_
#define FLUTTER_ENCODABLE_VALUE_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

namespace internal {

// Detects whether `a < b` is well-formed for T.
template <typename T, typename = void>
struct IsLessComparable : std::false_type {};
template <typename T>
struct IsLessComparable<T, std::void_t<decltype(std::declval<const T&>() <
                                                std::declval<const T&>())>>
    : std::true_type {};

// Detects a static three-way comparison `int T::Compare(const T&, const T&)`.
template <typename T, typename = void>
struct HasThreeWayCompare : std::false_type {};
template <typename T>
struct HasThreeWayCompare<
    T, std::enable_if_t<std::is_convertible_v<
           decltype(T::Compare(std::declval<const T&>(), std::declval<const T&>())), int>>>
    : std::true_type {};

}  // namespace internal

// Holds a C++ value of any copyable type, for types that a serializer subclass
// knows how to write. The held value cannot be changed after construction;
// copies share it.
//
// Ordering: values of different held types order by their type; values of the
// same type order by that type's operator< when it has one, otherwise by
// identity (copies of one CustomEncodableValue are equal, separately
// constructed ones are not). An identity order depends on where the values
// happen to be allocated, so a type whose values serve as map keys (a
// serializer's custom types do whenever a peer sends such a map) should have
// an operator< that is a strict weak ordering. A type that holds further
// EncodableValues should rather have a static three-way
// `int Compare(const T&, const T&)` (negative, zero or positive), which is then
// used instead: with operator< alone, equal values are compared twice at each
// level, so comparing deeply nested values takes time exponential in the depth.
class CustomEncodableValue {
 public:
  template <typename T,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, CustomEncodableValue>>>
  explicit CustomEncodableValue(T&& value)
      : held_(std::make_shared<const Held>(
            Held{std::any(std::forward<T>(value)), &CompareAs<std::decay_t<T>>})) {}

  CustomEncodableValue(const CustomEncodableValue&) = default;
  CustomEncodableValue& operator=(const CustomEncodableValue&) = default;

  // The held value, for std::any_cast.
  const std::any& value() const { return held_->value; }
  operator const std::any&() const { return held_->value; }

  // The type of the held value.
  const std::type_info& type() const { return held_->value.type(); }

  // The held value if it is a T, otherwise null.
  template <typename T>
  const T* get_if() const {
    return std::any_cast<T>(&held_->value);
  }

  // The order described above as a three-way comparison: negative, zero or
  // positive.
  static int Compare(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    if (a.held_ == b.held_) return 0;
    const std::type_index ta(a.type());
    const std::type_index tb(b.type());
    if (ta != tb) return ta < tb ? -1 : 1;
    const int result = a.held_->compare(a.held_->value, b.held_->value);
    if (result != 2) return result;
    return std::less<const Held*>()(a.held_.get(), b.held_.get()) ? -1 : 1;
  }

  friend bool operator<(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    return Compare(a, b) < 0;
  }
  friend bool operator>(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    return Compare(a, b) > 0;
  }
  friend bool operator<=(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    return Compare(a, b) <= 0;
  }
  friend bool operator>=(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    return Compare(a, b) >= 0;
  }
  friend bool operator==(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    return Compare(a, b) == 0;
  }
  friend bool operator!=(const CustomEncodableValue& a, const CustomEncodableValue& b) {
    return Compare(a, b) != 0;
  }

 private:
  // Three-way comparison of two anys that both hold a T (-1, 0 or 1); 2 when
  // T has neither Compare nor operator< (the caller then compares identities).
  using CompareFunction = int (*)(const std::any&, const std::any&);

  struct Held {
    std::any value;
    CompareFunction compare;
  };

  template <typename T>
  static int CompareAs(const std::any& a, const std::any& b) {
    if constexpr (internal::HasThreeWayCompare<T>::value) {
      const int result = T::Compare(*std::any_cast<T>(&a), *std::any_cast<T>(&b));
      return result < 0 ? -1 : (result > 0 ? 1 : 0);
    } else if constexpr (internal::IsLessComparable<T>::value) {
      const T& x = *std::any_cast<T>(&a);
      const T& y = *std::any_cast<T>(&b);
      if (x < y) return -1;
      if (y < x) return 1;
      return 0;
    } else {
      return 2;
    }
  }

  std::shared_ptr<const Held> held_;
};

namespace internal {
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                 std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                 std::vector<double>, EncodableList, EncodableMap, CustomEncodableValue,
                 std::vector<float>>;
}  // namespace internal

// A value of the standard codec. Default-constructed it is null
// (std::monostate). Use std::get / std::get_if / std::holds_alternative as
// with any std::variant.
class EncodableValue : public internal::EncodableValueVariant {
 public:
  using super = internal::EncodableValueVariant;
  using super::super;
  using super::operator=;

  EncodableValue() = default;

  // A string literal is text, not bool (std::variant alone would pick bool).
  EncodableValue(const char* string) : super(std::string(string)) {}
  EncodableValue& operator=(const char* string) {
    super::operator=(std::string(string));
    return *this;
  }

  // True for the null value.
  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The value as a 64-bit integer when it holds int32_t or int64_t; the
  // standard codec writes small integers as int32, so readers of integers
  // should use this. Returns `fallback` for any other type.
  int64_t LongValue(int64_t fallback = 0) const {
    if (const auto* v = std::get_if<int32_t>(this)) return *v;
    if (const auto* v = std::get_if<int64_t>(this)) return *v;
    return fallback;
  }
};

namespace internal {
// The order described at the top of this file, as a three-way comparison:
// negative, zero or positive.
int CompareEncodableValues(const EncodableValue& a, const EncodableValue& b);
}  // namespace internal

inline bool operator<(const EncodableValue& a, const EncodableValue& b) {
  return internal::CompareEncodableValues(a, b) < 0;
}
inline bool operator>(const EncodableValue& a, const EncodableValue& b) {
  return internal::CompareEncodableValues(a, b) > 0;
}
inline bool operator<=(const EncodableValue& a, const EncodableValue& b) {
  return internal::CompareEncodableValues(a, b) <= 0;
}
inline bool operator>=(const EncodableValue& a, const EncodableValue& b) {
  return internal::CompareEncodableValues(a, b) >= 0;
}
inline bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return internal::CompareEncodableValues(a, b) == 0;
}
inline bool operator!=(const EncodableValue& a, const EncodableValue& b) {
  return internal::CompareEncodableValues(a, b) != 0;
}

}  // namespace flutter

#endif  // FLUTTER_ENCODABLE_VALUE_H_
