/*
 * Implements a value that can hold one of several kinds of data: a type tag, `type_`, says which
 * member of the union `value_` is live, and the two must change together. Mutable strings,
 * vectors, maps and mutable blobs own heap memory that `ReleaseValue` frees; static strings and
 * static blobs only borrow the caller's pointer, and small strings sit inside the union.
 * Constructors and factories mostly start from Null and go through the setters. Typed reads check
 * the tag and fall back to a harmless default on a mismatch, while the `ConvertTo` methods build a
 * new value instead. Equality and ordering recurse through nested containers and make a variant
 * usable as a `std::map` key.
 */
#include "nimbus/variant/variant.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/no_destructor.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

// Display names, indexed by type value, followed by an end marker.
constexpr const char* kTypeNames[] = {
    "Null",      "Int64",      "Double",         "Bool",       "StaticString", "MutableString",
    "Vector",    "Map",        "StaticBlob",     "MutableBlob", "SmallString", nullptr,
};
// The end marker is not a type, so it is subtracted: 12 entries give 11 types, valid from 0 to 10.
constexpr int kNumVariantTypes = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0])) - 1;

// Stands in where a text pointer would be null, so readers of a static string need no null check.
const char kEmptyString[] = "";

// Guards the index into `kTypeNames`; a tag cast from an arbitrary integer must pass here first.
bool IsValidType(int t) { return t >= 0 && t < kNumVariantTypes; }

// The ordering class of a type: kinds that compare with each other share one.
int TypeClass(Variant::InternalType t) {
  // Only equality and order of these numbers matter, so the gap at 5 is harmless. Changing their
  // order would change how maps with keys of mixed types are sorted.
  switch (t) {
    case Variant::kInternalTypeNull: return 0;
    case Variant::kInternalTypeInt64: return 1;
    case Variant::kInternalTypeDouble: return 2;
    case Variant::kInternalTypeBool: return 3;
    case Variant::kInternalTypeStaticString:
    case Variant::kInternalTypeMutableString:
    case Variant::kInternalTypeSmallString: return 4;
    case Variant::kInternalTypeVector: return 6;
    case Variant::kInternalTypeMap: return 7;
    case Variant::kInternalTypeStaticBlob:
    case Variant::kInternalTypeMutableBlob: return 8;
  }
  // Reached only for a tag outside the enumeration; `operator<` treats a negative class as an
  // error.
  return -1;
}

// Unsigned byte-wise comparison of two zero-terminated texts.
int CompareText(const char* a, const char* b) { return std::strcmp(a, b); }

// The size is tested first because an empty blob may have a null pointer, which `memcmp` must not
// receive even for zero bytes.
bool BlobBytesEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  return size == 0 || std::memcmp(a, b, size) == 0;
}

// The const `vector()` returns a reference even on a type mismatch, so it needs an object that
// outlives any caller. It is never destroyed, which keeps it usable during process exit.
const std::vector<Variant>& EmptyVectorValue() {
  static const kinly::NoDestructor<std::vector<Variant>> kEmpty;
  return *kEmpty;
}

const std::map<Variant, Variant>& EmptyMapValue() {
  static const kinly::NoDestructor<std::map<Variant, Variant>> kEmpty;
  return *kEmpty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, copy, move

Variant::Variant() : type_(kInternalTypeNull) { value_.int64_value = 0; }

Variant::Variant(double value) : type_(kInternalTypeDouble) { value_.double_value = value; }

// The whole 64-bit member is cleared before the bool is stored, so the bytes beside it are not
// left indeterminate.
Variant::Variant(bool value) : type_(kInternalTypeBool) {
  value_.int64_value = 0;
  value_.bool_value = value;
}

// Keeps the pointer and copies no text: `text` must outlive this variant and its copies, which
// share the same pointer.
Variant::Variant(const char* text) : Variant() { set_static_string(text); }

// Copies the text, inline if it is at most `kMaxSmallStringSize` bytes long and on the heap
// otherwise.
Variant::Variant(const std::string& text) : Variant() { set_string(text, true); }

Variant::Variant(const std::vector<Variant>& vector) : Variant() { set_vector(vector); }

Variant::Variant(std::vector<Variant>&& vector) : Variant() { set_vector(std::move(vector)); }

Variant::Variant(const std::map<Variant, Variant>& map) : Variant() { set_map(map); }

Variant::Variant(std::map<Variant, Variant>&& map) : Variant() { set_map(std::move(map)); }

// Passing false rules out inline storage, so even a short text gets the type MutableString.
Variant Variant::MutableStringFromStdString(const std::string& text) {
  Variant v;
  v.set_string(text, false);
  return v;
}

// Takes over the buffer of `text` instead of copying it. Writing the fields directly is fine here
// because a new variant is Null and owns nothing to release.
Variant Variant::MutableStringFromStdString(std::string&& text) {
  Variant v;
  v.value_.mutable_string_value = new std::string(std::move(text));
  v.type_ = kInternalTypeMutableString;
  return v;
}

// Borrows `data`, which must stay alive and unchanged in size for as long as the variant or a copy
// of it is read.
Variant Variant::FromStaticBlob(const void* data, size_t size) {
  Variant v;
  v.set_static_blob(data, size);
  return v;
}

Variant Variant::FromMutableBlob(const void* data, size_t size) {
  Variant v;
  v.set_mutable_blob(data, size);
  return v;
}

Variant Variant::EmptyVector() {
  Variant v;
  v.reset_to_type(kInternalTypeVector);
  return v;
}

Variant Variant::EmptyMap() {
  Variant v;
  v.reset_to_type(kInternalTypeMap);
  return v;
}

// Delegating to the default constructor makes this a valid Null first, so the setters below find
// nothing to release. Containers are copied deeply, since copying their elements comes back to
// this constructor.
Variant::Variant(const Variant& other) : Variant() {
  switch (other.type_) {
    case kInternalTypeNull:
      break;
    case kInternalTypeInt64:
    case kInternalTypeDouble:
    case kInternalTypeBool:
    case kInternalTypeStaticString:
    case kInternalTypeStaticBlob:
    case kInternalTypeSmallString:
      // These kinds own no heap memory, so copying the union is a full copy; for static strings
      // and blobs both variants then point at the same bytes.
      type_ = other.type_;
      value_ = other.value_;
      break;
    case kInternalTypeMutableString:
      // A short mutable string is copied as a SmallString, so a copy can differ in type from its
      // source. The two still compare equal, as string kinds are compared by text.
      set_string(*other.value_.mutable_string_value, true);
      break;
    case kInternalTypeVector:
      set_vector(*other.value_.vector_value);
      break;
    case kInternalTypeMap:
      set_map(*other.value_.map_value);
      break;
    case kInternalTypeMutableBlob:
      set_mutable_blob(other.value_.blob_value.data, other.value_.blob_value.size);
      break;
    default:
      LogAssert("false");
      break;
  }
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  // Copied aside first: `other` may live inside this variant's value.
  Variant copy(other);
  // The copy is complete before this value is touched, so an allocation that throws leaves the old
  // value in place.
  return *this = std::move(copy);
}

// Ownership passes with the raw union bits, and the source becomes Null so that its destructor
// does not free the same memory. Being noexcept lets `std::vector` move its elements rather than
// copy them when it grows.
Variant::Variant(Variant&& other) noexcept : type_(other.type_), value_(other.value_) {
  other.type_ = kInternalTypeNull;
  other.value_.int64_value = 0;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  // Taken before this value is released: `other` may live inside it.
  const InternalType type = other.type_;
  const Value value = other.value_;
  // The source must be Null before the release below: if it is an element of this variant's own
  // vector, `ReleaseValue` runs its destructor, which would otherwise free the value just taken.
  other.type_ = kInternalTypeNull;
  other.value_.int64_value = 0;
  ReleaseValue();
  // From here on `other` may already be destroyed, so only the local copies are used.
  type_ = type;
  value_ = value;
  return *this;
}

Variant::~Variant() { ReleaseValue(); }

// Frees what the current type owns and leaves Null, so a second call does nothing. Deleting a
// container destroys its elements, which release their own values in turn. A new heap-owning type
// must be added here as well as to the copy constructor.
void Variant::ReleaseValue() {
  switch (type_) {
    case kInternalTypeMutableString:
      delete value_.mutable_string_value;
      break;
    case kInternalTypeVector:
      delete value_.vector_value;
      break;
    case kInternalTypeMap:
      delete value_.map_value;
      break;
    case kInternalTypeMutableBlob:
      // An empty mutable blob has a null pointer, which `delete[]` accepts.
      delete[] value_.blob_value.data;
      break;
    default:
      break;
  }
  type_ = kInternalTypeNull;
  value_.int64_value = 0;
}

// ---------------------------------------------------------------------------
// Setters

void Variant::reset_to_type(InternalType t) {
  // An unknown type discards the old value and leaves Null.
  if (!IsValidType(t)) {
    LogAssert("false");
    ReleaseValue();
    return;
  }
  // A heap string or container that already has the wanted type is emptied in place, so references
  // to the container object obtained earlier stay valid, though its elements are gone. Other types
  // go through the full release below.
  if (t == type_) {
    switch (t) {
      case kInternalTypeMutableString:
        value_.mutable_string_value->clear();
        return;
      case kInternalTypeVector:
        value_.vector_value->clear();
        return;
      case kInternalTypeMap:
        value_.map_value->clear();
        return;
      default:
        break;
    }
  }
  ReleaseValue();
  type_ = t;
  switch (t) {
    case kInternalTypeNull:
    case kInternalTypeInt64:
    case kInternalTypeBool:
      value_.int64_value = 0;
      break;
    case kInternalTypeDouble:
      value_.double_value = 0.0;
      break;
    case kInternalTypeStaticString:
      value_.static_string_value = kEmptyString;
      break;
    case kInternalTypeMutableString:
      value_.mutable_string_value = new std::string();
      break;
    case kInternalTypeVector:
      value_.vector_value = new std::vector<Variant>();
      break;
    case kInternalTypeMap:
      value_.map_value = new std::map<Variant, Variant>();
      break;
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      // Both blob kinds start without storage: a null pointer is valid as long as the size is 0.
      value_.blob_value = Blob{nullptr, 0};
      break;
    case kInternalTypeSmallString:
      std::memset(value_.small_string, 0, sizeof(value_.small_string));
      break;
  }
}

void Variant::set_int64_value(int64_t value) {
  // The reset comes first because it releases any owned memory and overwrites the union; a value
  // stored before it would be lost.
  reset_to_type(kInternalTypeInt64);
  value_.int64_value = value;
}

void Variant::set_double_value(double value) {
  reset_to_type(kInternalTypeDouble);
  value_.double_value = value;
}

void Variant::set_bool_value(bool value) {
  reset_to_type(kInternalTypeBool);
  value_.bool_value = value;
}

void Variant::set_static_string(const char* text) {
  reset_to_type(kInternalTypeStaticString);
  value_.static_string_value = text != nullptr ? text : kEmptyString;
}

// Stores a copy of `text` inline, in the heap string already held, or in a new heap string, in
// that order of preference. Without `small_string_allowed` the result is a MutableString whatever
// the length.
void Variant::set_string(const std::string& text, bool small_string_allowed) {
  if (small_string_allowed && text.size() <= kMaxSmallStringSize) {
    // Copied first: `text` may be this variant's own string.
    char inline_text[kMaxSmallStringSize + 1] = {};
    // The buffer is zero-filled and one byte longer than the limit, so a text of exactly
    // `kMaxSmallStringSize` bytes still ends with a zero.
    std::memcpy(inline_text, text.data(), text.size());
    reset_to_type(kInternalTypeSmallString);
    std::memcpy(value_.small_string, inline_text, sizeof(inline_text));
    return;
  }
  if (type_ == kInternalTypeMutableString) {
    // Reuses the existing string object; assigning its own text to it needs no work.
    if (value_.mutable_string_value != &text) *value_.mutable_string_value = text;
    return;
  }
  // Copied before the release because `text` may belong to something this variant owns, such as a
  // string inside its vector. A failed allocation also leaves the old value intact.
  std::string* copy = new std::string(text);
  ReleaseValue();
  type_ = kInternalTypeMutableString;
  value_.mutable_string_value = copy;
}

void Variant::set_static_blob(const void* data, size_t size) {
  reset_to_type(kInternalTypeStaticBlob);
  value_.blob_value = Blob{static_cast<const uint8_t*>(data), size};
}

// Copies `size` bytes into new storage. With a null `data` the blob is zero-filled instead: size 4
// gives four zero bytes, which the caller can fill through `mutable_blob_data`.
void Variant::set_mutable_blob(const void* data, size_t size) {
  uint8_t* bytes = nullptr;
  if (size > 0) {
    bytes = new uint8_t[size]();
    if (data != nullptr) std::memcpy(bytes, data, size);
  }
  // Released only after the copy, since `data` may point into this variant's current blob.
  ReleaseValue();
  type_ = kInternalTypeMutableBlob;
  value_.blob_value = Blob{bytes, size};
}

// The parameter is taken by value, so a caller's lvalue is copied and an rvalue moved before
// anything here changes. That lets the argument come from inside this variant's own value.
void Variant::set_vector(std::vector<Variant> vector) {
  auto* owned = new std::vector<Variant>(std::move(vector));
  ReleaseValue();
  type_ = kInternalTypeVector;
  value_.vector_value = owned;
}

void Variant::set_map(std::map<Variant, Variant> map) {
  auto* owned = new std::map<Variant, Variant>(std::move(map));
  ReleaseValue();
  type_ = kInternalTypeMap;
  value_.map_value = owned;
}

// ---------------------------------------------------------------------------
// Typed reads

bool Variant::is_string() const {
  return type_ == kInternalTypeStaticString || type_ == kInternalTypeMutableString ||
         type_ == kInternalTypeSmallString;
}

bool Variant::is_blob() const {
  return type_ == kInternalTypeStaticBlob || type_ == kInternalTypeMutableBlob;
}

bool Variant::is_fundamental_type() const {
  return type_ == kInternalTypeInt64 || type_ == kInternalTypeDouble ||
         type_ == kInternalTypeBool || is_string();
}

// Reports a mismatch and returns false, leaving each caller to choose its fallback. The match is
// exact: a StaticBlob does not pass as a MutableBlob, hence the separate checks for strings and
// blobs.
bool Variant::CheckType(InternalType expected) const {
  if (type_ == expected) return true;
  LogError("this->type_ == static_cast<InternalType>(type)");
  LogAssert("Expected Variant to be of type %s, but it was of type %s.", TypeName(expected),
            TypeName(type_));
  return false;
}

bool Variant::CheckString() const {
  if (is_string()) return true;
  LogError("is_string()");
  LogAssert("Expected Variant to be a String, but it was of type %s.", TypeName(type_));
  return false;
}

bool Variant::CheckBlob() const {
  if (is_blob()) return true;
  LogError("is_blob()");
  LogAssert("Expected Variant to be a Blob, but it was of type %s.", TypeName(type_));
  return false;
}

// Reads without converting: a Double holding 3.0 is a mismatch and gives 0, while `ConvertToInt64`
// would give 3.
int64_t Variant::int64_value() const {
  return CheckType(kInternalTypeInt64) ? value_.int64_value : 0;
}

double Variant::double_value() const {
  return CheckType(kInternalTypeDouble) ? value_.double_value : 0.0;
}

bool Variant::bool_value() const {
  return CheckType(kInternalTypeBool) ? value_.bool_value : false;
}

// The pointer's lifetime depends on the storage. A mutable string's text lasts until that string
// changes or is released, a small string's lies in this object and does not follow a move, and a
// static string's is the caller's original pointer.
const char* Variant::string_value() const {
  if (!CheckString()) return kEmptyString;
  switch (type_) {
    case kInternalTypeStaticString:
      return value_.static_string_value;
    case kInternalTypeMutableString:
      return value_.mutable_string_value->c_str();
    default:
      return value_.small_string;
  }
}

const std::vector<Variant>& Variant::vector() const {
  return CheckType(kInternalTypeVector) ? *value_.vector_value : EmptyVectorValue();
}

// A mismatch turns this variant into an empty vector and drops the old value, so the returned
// reference is to its own storage and not to the shared empty one that the const overload uses.
std::vector<Variant>& Variant::vector() {
  if (!CheckType(kInternalTypeVector)) reset_to_type(kInternalTypeVector);
  return *value_.vector_value;
}

const std::map<Variant, Variant>& Variant::map() const {
  return CheckType(kInternalTypeMap) ? *value_.map_value : EmptyMapValue();
}

// Like the mutable `vector()`, replaces a value of another type with an empty map.
std::map<Variant, Variant>& Variant::map() {
  if (!CheckType(kInternalTypeMap)) reset_to_type(kInternalTypeMap);
  return *value_.map_value;
}

const uint8_t* Variant::blob_data() const {
  return CheckBlob() ? value_.blob_value.data : nullptr;
}

size_t Variant::blob_size() const { return CheckBlob() ? value_.blob_value.size : 0; }

// Gives writable bytes. A static blob is first replaced by an owned copy, so writes do not reach
// the borrowed memory, and pointers from an earlier `blob_data()` still refer to the original. An
// empty static blob yields null.
uint8_t* Variant::mutable_blob_data() {
  if (!CheckBlob()) return nullptr;
  if (type_ == kInternalTypeStaticBlob) {
    set_mutable_blob(value_.blob_value.data, value_.blob_value.size);
  }
  // The bytes were allocated as non-const by `set_mutable_blob`; only the shared `Blob` field adds
  // the const.
  return const_cast<uint8_t*>(value_.blob_value.data);
}

// ---------------------------------------------------------------------------
// Equality and ordering

namespace {

// Doubles as a total order: by value, +0.0 equal to -0.0, every NaN equal to
// every other NaN and after all numbers. Returns -1, 0 or 1.
int CompareDoubles(double a, double b) {
  // A comparison with NaN is false, so any pair with a NaN falls through both tests, as do equal
  // numbers.
  if (a < b) return -1;
  if (b < a) return 1;
  const bool a_nan = a != a;
  const bool b_nan = b != b;
  // Equal flags mean two equal numbers or two NaNs. Otherwise the NaN sorts last: NaN against 1.0
  // returns 1. Without this rule a NaN key would break the ordering that `std::map` relies on.
  if (a_nan == b_nan) return 0;
  return a_nan ? 1 : -1;
}

}  // namespace

// Types must match except within the string kinds and within the blob kinds, where only the
// content counts. Numbers are not converted, so Int64 1 differs from Double 1.0.
bool Variant::operator==(const Variant& other) const {
  if (type_ != other.type_) {
    if (is_string() && other.is_string()) {
      return CompareText(string_value(), other.string_value()) == 0;
    }
    if (is_blob() && other.is_blob()) {
      return value_.blob_value.size == other.value_.blob_value.size &&
             BlobBytesEqual(value_.blob_value.data, other.value_.blob_value.data,
                            value_.blob_value.size);
    }
    return false;
  }
  switch (type_) {
    case kInternalTypeNull:
      return true;
    case kInternalTypeInt64:
      return value_.int64_value == other.value_.int64_value;
    case kInternalTypeDouble:
      return CompareDoubles(value_.double_value, other.value_.double_value) == 0;
    case kInternalTypeBool:
      return value_.bool_value == other.value_.bool_value;
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return CompareText(string_value(), other.string_value()) == 0;
    case kInternalTypeVector:
      // The container's own comparison calls this operator for each pair of elements, so nesting
      // is followed to any depth.
      return *value_.vector_value == *other.value_.vector_value;
    case kInternalTypeMap:
      return *value_.map_value == *other.value_.map_value;
    case kInternalTypeStaticBlob:
      if (value_.blob_value.size != other.value_.blob_value.size) return false;
      // Static blobs often share one pointer after a copy, and then the bytes need no comparison.
      return value_.blob_value.data == other.value_.blob_value.data ||
             BlobBytesEqual(value_.blob_value.data, other.value_.blob_value.data,
                            value_.blob_value.size);
    case kInternalTypeMutableBlob:
      return value_.blob_value.size == other.value_.blob_value.size &&
             BlobBytesEqual(value_.blob_value.data, other.value_.blob_value.data,
                            value_.blob_value.size);
  }
  LogAssert("false");
  return false;
}

// Sorts by type class first and by value only within a class. It must agree with `operator==`:
// values that are equal must not be less than each other in either direction, or map lookups fail.
bool Variant::operator<(const Variant& other) const {
  const int left_class = TypeClass(type_);
  const int right_class = TypeClass(other.type_);
  if (left_class < 0 || right_class < 0) {
    LogAssert("false");
    return false;
  }
  // Int64 100 sorts before Double 1.0, because class 1 is below class 2 whatever the numbers.
  if (left_class != right_class) return left_class < right_class;
  switch (type_) {
    case kInternalTypeNull:
      return false;
    case kInternalTypeInt64:
      return value_.int64_value < other.value_.int64_value;
    case kInternalTypeDouble:
      return CompareDoubles(value_.double_value, other.value_.double_value) < 0;
    case kInternalTypeBool:
      return !value_.bool_value && other.value_.bool_value;
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      return CompareText(string_value(), other.string_value()) < 0;
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob: {
      const Blob& a = value_.blob_value;
      const Blob& b = other.value_.blob_value;
      // Size decides before content, so a one-byte blob holding 9 sorts before a two-byte blob
      // holding 0, 0.
      if (a.size != b.size) return a.size < b.size;
      return a.size > 0 && std::memcmp(a.data, b.data, a.size) < 0;
    }
    case kInternalTypeVector: {
      const std::vector<Variant>& a = *value_.vector_value;
      const std::vector<Variant>& b = *other.value_.vector_value;
      size_t i = 0;
      while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
      // `i` is now the first differing position or the end of the shorter vector. For [1, 2] and
      // [1, 2, 3] it is 2, and 2 < 3 puts the prefix first; for [1, 3] and [1, 2, 9] it is 1, and
      // 3 < 2 gives false.
      if (i == a.size()) return i < b.size();
      if (i == b.size()) return false;
      return a[i] < b[i];
    }
    case kInternalTypeMap: {
      auto a = value_.map_value->begin();
      auto b = other.value_.map_value->begin();
      const auto a_end = value_.map_value->end();
      const auto b_end = other.value_.map_value->end();
      while (a != a_end && b != b_end && a->first == b->first && a->second == b->second) {
        ++a;
        ++b;
      }
      if (a == a_end) return b != b_end;
      if (b == b_end) return false;
      // At the first differing entry the key decides, and the mapped value only if the keys are
      // equal: {1: 5} sorts before {1: 7}, and {1: 9} before {2: 0}.
      if (!(a->first == b->first)) return a->first < b->first;
      return a->second < b->second;
    }
  }
  LogAssert("false");
  return false;
}

// An invalid type still gets printable text, so the result can go straight into a log format.
const char* Variant::TypeName(InternalType t) {
  if (!IsValidType(t)) {
    LogAssert("t >= 0 && t < num_variant_types");
    return "Invalid";
  }
  return kTypeNames[t];
}

// ---------------------------------------------------------------------------
// Conversions

Variant Variant::ConvertToInt64() const {
  switch (type_) {
    case kInternalTypeInt64:
      return *this;
    case kInternalTypeDouble: {
      // Truncated toward zero; NaN gives 0 and values beyond the range
      // saturate (a plain cast of those is undefined).
      const double d = value_.double_value;
      // Only NaN differs from itself.
      if (d != d) return Variant(static_cast<int64_t>(0));
      // The bounds are asymmetric because -2^63 fits in an int64 and 2^63 does not: the upper test
      // includes its limit, the lower one excludes it. INT64_MAX itself has no exact double, so it
      // cannot serve as the bound.
      if (d >= 9223372036854775808.0) return Variant(static_cast<int64_t>(INT64_MAX));  // 2^63
      if (d < -9223372036854775808.0) return Variant(static_cast<int64_t>(INT64_MIN));
      return Variant(static_cast<int64_t>(d));
    }
    case kInternalTypeBool:
      return Variant(static_cast<int64_t>(value_.bool_value ? 1 : 0));
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString: {
      // A C long of 32 bits, the same on every platform: parse wide and
      // saturate at the 32-bit range.
      long long parsed = std::strtoll(string_value(), nullptr, 10);
      // The text "3000000000" gives 2147483647, although an Int64 of that size passes through
      // unchanged. Parsing stops at the first character that does not fit: "12abc" gives 12, and
      // text without leading digits gives 0.
      if (parsed > INT32_MAX) parsed = INT32_MAX;
      if (parsed < INT32_MIN) parsed = INT32_MIN;
      return Variant(static_cast<int64_t>(parsed));
    }
    default:
      return Variant(static_cast<int64_t>(0));
  }
}

Variant Variant::ConvertToDouble() const {
  switch (type_) {
    case kInternalTypeInt64:
      // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes
      // 9007199254740992.
      return Variant(static_cast<double>(value_.int64_value));
    case kInternalTypeDouble:
      return *this;
    case kInternalTypeBool:
      return Variant(value_.bool_value ? 1.0 : 0.0);
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      // Reads the longest leading number and ignores the rest, so "1.5x" gives 1.5 and text with
      // no number gives 0.0.
      return Variant(std::strtod(string_value(), nullptr));
    default:
      return Variant(0.0);
  }
}

// Lists the values that count as false; anything else is true, including NaN and a container with
// any element. The comparisons use `operator==`, so -0.0 is false and the storage kind of a string
// does not matter. The match with "false" is case-sensitive.
Variant Variant::ConvertToBool() const {
  static const char kFalseText[] = "false";
  const bool is_false = *this == Variant() || *this == Variant(static_cast<int64_t>(0)) ||
                        *this == Variant(0.0) || *this == Variant(false) ||
                        *this == Variant(kEmptyString) || *this == EmptyVector() ||
                        *this == EmptyMap() || *this == Variant(kFalseText) ||
                        (is_blob() && value_.blob_value.size == 0);
  return Variant(!is_false);
}

Variant Variant::ConvertToString() const {
  Variant result;
  switch (type_) {
    case kInternalTypeInt64: {
      // The longest result, "-9223372036854775808", takes 20 characters and the terminator.
      char text[32];
      std::snprintf(text, sizeof(text), "%" PRId64, value_.int64_value);
      result.set_string(text, true);
      break;
    }
    case kInternalTypeDouble: {
      char text[64];  // longer texts are cut to 63 characters
      // Writes 16 decimals without an exponent, so 0.5 becomes "0.5000000000000000". The size
      // passed to `snprintf` keeps a very large number from overrunning the buffer.
      std::snprintf(text, sizeof(text), "%.16f", value_.double_value);
      result.set_string(text, true);
      break;
    }
    case kInternalTypeBool:
      // String literals last for the whole program, so the pointer can be stored without a copy.
      result.set_static_string(value_.bool_value ? "true" : "false");
      break;
    case kInternalTypeStaticString:
    case kInternalTypeMutableString:
    case kInternalTypeSmallString:
      result = *this;
      break;
    default:
      // Null, containers and blobs have no text form here and convert without an error being
      // logged.
      result.set_static_string(kEmptyString);
      break;
  }
  return result;
}

}  // namespace nimbus
