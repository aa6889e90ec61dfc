/*
 * Captures a per-user DWORD on construction and puts that state back on destruction, so what Set
 * changes in between lasts only as long as the object.
 */
#include "testing/scoped_user_dword_value.h"

namespace kinly {
namespace test_support {

ScopedUserDwordValue::ScopedUserDwordValue(const wchar_t* key, const wchar_t* name)
    : key_(key), name_(name) {
  DWORD size = sizeof(original_);
  had_value_ = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_REG_DWORD,
                            nullptr, &original_, &size) == ERROR_SUCCESS;
}

ScopedUserDwordValue::~ScopedUserDwordValue() {
  Set(had_value_ ? &original_ : nullptr);
}

bool ScopedUserDwordValue::Set(const DWORD* value) {
  if (value == nullptr) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    // A value that is already absent counts as deleted, so restoring an absent value succeeds even
    // if Set never wrote one.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
  return RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), REG_DWORD, value,
                         sizeof(*value)) == ERROR_SUCCESS;
}

}  // namespace test_support
}  // namespace kinly
