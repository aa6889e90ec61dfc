// `Variant`: the library's dynamically typed value.
//
// A variant is null, a 64-bit integer, a double, a bool, text, a vector of
// variants, a map from variant to variant, or a byte blob. Text and blobs come
// borrowed (the variant points at data it neither owns nor copies: the data
// must outlive the variant and every copy of it) or owned; owned text shorter
// than 16 bytes can be stored inline as a small string.
//
// Variants are ordered (see `operator<`), so they serve as map keys. Equality
// and ordering treat the three string types as one kind and the two blob types
// as another; all other kinds differ from each other.
//
// Misuse (reading a value of the wrong type) is reported as an error-level log
// line followed by an assertion (nimbus/runtime/log.h), which ends the
// process under the default log callback. If the installed callback returns,
// the read yields the requested type's empty value (0, 0.0, false, "", an empty
// container, a null blob) and nothing else changes, except that the mutable
// container accessors first turn the variant into the requested type so that
// the reference they return is real.
//
// Threads: a variant is a plain value. Concurrent reads are safe; a write needs
// exclusive access. Borrowed data is read, never written.

#ifndef NIMBUS_VARIANT_VARIANT_H_
#define NIMBUS_VARIANT_VARIANT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace nimbus {

class Variant {
 public:
  enum InternalType : int32_t {
    kInternalTypeNull = 0,
    kInternalTypeInt64 = 1,
    kInternalTypeDouble = 2,
    kInternalTypeBool = 3,
    kInternalTypeStaticString = 4,   // borrowed zero-terminated text
    kInternalTypeMutableString = 5,  // owned text
    kInternalTypeVector = 6,
    kInternalTypeMap = 7,
    kInternalTypeStaticBlob = 8,   // borrowed bytes
    kInternalTypeMutableBlob = 9,  // owned bytes
    kInternalTypeSmallString = 10,  // owned text of up to 15 bytes, inline
  };

  // Longest text stored inline; longer owned text is a MutableString.
  static constexpr size_t kMaxSmallStringSize = 15;

  // Null.
  Variant();
  // Int64 from any integer type (bool excluded).
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value,
                                    int>::type = 0>
  Variant(T value) : type_(kInternalTypeInt64) {  // NOLINT: implicit by design
    value_.int64_value = static_cast<int64_t>(value);
  }
  Variant(double value);  // NOLINT
  Variant(bool value);    // NOLINT
  // StaticString borrowing `text` (a null `text` is the empty text). Meant for
  // literals and other text that outlives the variant.
  Variant(const char* text);  // NOLINT
  // An owned copy of `text`: SmallString when shorter than 16 bytes, else
  // MutableString.
  Variant(const std::string& text);  // NOLINT
  Variant(const std::vector<Variant>& vector);   // NOLINT
  Variant(std::vector<Variant>&& vector);        // NOLINT
  Variant(const std::map<Variant, Variant>& map);  // NOLINT
  Variant(std::map<Variant, Variant>&& map);       // NOLINT

  // A MutableString holding a copy of `text`, whatever its length.
  static Variant MutableStringFromStdString(const std::string& text);
  // The same, taking over `text`'s characters.
  static Variant MutableStringFromStdString(std::string&& text);
  // A StaticBlob borrowing `size` bytes at `data`.
  static Variant FromStaticBlob(const void* data, size_t size);
  // A MutableBlob owning a copy of `size` bytes at `data` (zero-filled when
  // `data` is null).
  static Variant FromMutableBlob(const void* data, size_t size);
  static Variant EmptyVector();
  static Variant EmptyMap();

  // A copy has the source's type and value, except that a copy of a
  // MutableString shorter than 16 bytes is a SmallString. Owned text, blobs,
  // vectors and maps are copied deeply; borrowed pointers are copied as is.
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  // The target takes the source's value; the source becomes Null.
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  InternalType type() const { return type_; }
  bool is_null() const { return type_ == kInternalTypeNull; }
  bool is_int64() const { return type_ == kInternalTypeInt64; }
  bool is_double() const { return type_ == kInternalTypeDouble; }
  bool is_bool() const { return type_ == kInternalTypeBool; }
  bool is_vector() const { return type_ == kInternalTypeVector; }
  bool is_map() const { return type_ == kInternalTypeMap; }
  // StaticString, MutableString or SmallString.
  bool is_string() const;
  // StaticBlob or MutableBlob.
  bool is_blob() const;
  // Int64, Double, Bool or a string type: the types a map key may have when
  // converted to JSON or FlexBuffers.
  bool is_fundamental_type() const;

  // Releases the value and gives the variant type `t` with its empty value.
  // An existing MutableString, Vector or Map of the same type is emptied and
  // reused. An invalid `t` is an assertion ("false") and leaves Null.
  void reset_to_type(InternalType t);
  // Null.
  void clear() { reset_to_type(kInternalTypeNull); }

  void set_int64_value(int64_t value);
  void set_double_value(double value);
  void set_bool_value(bool value);
  // StaticString borrowing `text` (null: the empty text).
  void set_static_string(const char* text);
  // An owned copy of `text`: SmallString when `small_string_allowed` and the
  // text is shorter than 16 bytes, else MutableString (an existing
  // MutableString is reused).
  void set_string(const std::string& text, bool small_string_allowed);
  void set_static_blob(const void* data, size_t size);
  // A MutableBlob owning `size` new bytes, copied from `data` when it is not
  // null, else zero.
  void set_mutable_blob(const void* data, size_t size);
  void set_vector(std::vector<Variant> vector);
  void set_map(std::map<Variant, Variant> map);

  // Typed reads. Each checks the type first (see the file comment).
  int64_t int64_value() const;
  double double_value() const;
  bool bool_value() const;
  // The text of any string type, up to its terminating zero. Valid until the
  // variant changes.
  const char* string_value() const;
  const std::vector<Variant>& vector() const;
  std::vector<Variant>& vector();
  const std::map<Variant, Variant>& map() const;
  std::map<Variant, Variant>& map();
  // Either blob type. Valid until the variant changes.
  const uint8_t* blob_data() const;
  size_t blob_size() const;
  // Writable bytes of a blob; a StaticBlob first becomes a MutableBlob holding
  // a copy. Null for an empty blob and after a failed type check.
  uint8_t* mutable_blob_data();

  // See the file comment. Doubles order by value with +0.0 equal to -0.0; NaN
  // (of any sign or payload) equals NaN and orders after every number, so the
  // order stays strict and weak (as std::map needs) and equality agrees with it.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }
  bool operator<(const Variant& other) const;
  bool operator>(const Variant& other) const { return other < *this; }
  bool operator<=(const Variant& other) const { return !(other < *this); }
  bool operator>=(const Variant& other) const { return !(*this < other); }

  // The display name of `t` ("Null", "Int64", ..., "SmallString"). An invalid
  // `t` is an assertion and gives "Invalid".
  static const char* TypeName(InternalType t);

  // Conversions to a new variant; this one is unchanged.
  //   ConvertToInt64: Int64 as is; Double truncated toward zero (NaN gives 0,
  //     values beyond the int64 range saturate at INT64_MIN / INT64_MAX); Bool 1 or 0;
  //     text parsed as a base-10 integer (leading blanks and a sign allowed,
  //     parsing stops at the first non-digit, no digits gives 0, saturating
  //     at the 32-bit range); anything else 0.
  //   ConvertToDouble: Int64 and Bool as numbers; text parsed by `strtod`
  //     (no number: 0.0); anything else 0.0.
  //   ConvertToString: Int64 as a signed decimal; Double as "%.16f" cut to 63
  //     characters; Bool as the StaticString "true" or "false"; text copied;
  //     anything else the empty StaticString.
  //   ConvertToBool: false for Null, 0, 0.0, false, "", "false", an empty
  //     vector, map or blob; true otherwise (NaN and "0" included).
  Variant ConvertToInt64() const;
  Variant ConvertToDouble() const;
  Variant ConvertToBool() const;
  Variant ConvertToString() const;

 private:
  struct Blob {
    const uint8_t* data;
    size_t size;
  };
  union Value {
    int64_t int64_value;
    double double_value;
    bool bool_value;
    const char* static_string_value;
    std::string* mutable_string_value;
    std::vector<Variant>* vector_value;
    std::map<Variant, Variant>* map_value;
    Blob blob_value;  // a MutableBlob's data was allocated with new[]
    char small_string[kMaxSmallStringSize + 1];
  };
  static_assert(sizeof(void*) != 8 || sizeof(Value) == 16, "the value area is 16 bytes");

  // Frees an owned value; leaves the type and value untouched otherwise.
  void ReleaseValue();
  // False (after the log lines) when the type is not `expected`.
  bool CheckType(InternalType expected) const;
  bool CheckString() const;
  bool CheckBlob() const;

  InternalType type_;
  Value value_;
};

}  // namespace nimbus

#endif  // NIMBUS_VARIANT_VARIANT_H_
