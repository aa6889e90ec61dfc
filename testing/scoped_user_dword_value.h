// Test helper (Windows only): a per-user registry DWORD value changed for the
// length of a test.

#ifndef TESTING_SCOPED_USER_DWORD_VALUE_H_
#define TESTING_SCOPED_USER_DWORD_VALUE_H_

#include <windows.h>

#include <string>

namespace kinly {
namespace test_support {

// Sets (or with `value` null deletes) a DWORD value under HKEY_CURRENT_USER
// and restores the previous state when destroyed.
class ScopedUserDwordValue {
 public:
  ScopedUserDwordValue(const wchar_t* key, const wchar_t* name);
  ~ScopedUserDwordValue();
  ScopedUserDwordValue(const ScopedUserDwordValue&) = delete;
  ScopedUserDwordValue& operator=(const ScopedUserDwordValue&) = delete;

  // Returns false when the registry refused the change.
  bool Set(const DWORD* value);

 private:
  std::wstring key_;
  std::wstring name_;
  bool had_value_ = false;
  DWORD original_ = 0;
};

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_SCOPED_USER_DWORD_VALUE_H_
