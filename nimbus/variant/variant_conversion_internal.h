// Shared by the JSON and FlexBuffers conversions of `Variant`: map key texts
// and the error texts both report. Not part of the public interface.

#ifndef NIMBUS_VARIANT_VARIANT_CONVERSION_INTERNAL_H_
#define NIMBUS_VARIANT_VARIANT_CONVERSION_INTERNAL_H_

#include <set>
#include <string>

#include "nimbus/runtime/log.h"
#include "nimbus/variant/variant.h"

namespace nimbus {
namespace variant_internal {

inline void LogBlobNotSupported() { LogError("Variants containing blobs are not supported."); }

// Stores the text a map key is written as (its `ConvertToString` text) in
// `*text`. Only fundamental types (Int64, Double, Bool, strings) may be keys;
// any other key logs an error and returns false. Two keys of one map that give
// the same text (Int64 1 and "1") could not both be read back, so `*seen`
// collects the texts of a map and a repeated text also logs an error and
// returns false.
inline bool MapKeyText(const Variant& key, std::set<std::string>* seen, std::string* text) {
  if (!key.is_fundamental_type()) {
    LogError("Variants of non-fundamental types may not be used as map keys.");
    return false;
  }
  *text = key.ConvertToString().string_value();
  if (!seen->insert(*text).second) {
    LogError("Variant map keys must convert to distinct strings.");
    return false;
  }
  return true;
}

}  // namespace variant_internal
}  // namespace nimbus

#endif  // NIMBUS_VARIANT_VARIANT_CONVERSION_INTERNAL_H_
