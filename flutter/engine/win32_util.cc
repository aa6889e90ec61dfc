/*
 * Finds the engine module from one of its own addresses, and turns failed conversions and
 * unreadable environment variables into empty strings.
 */
#include "flutter/engine/win32_util.h"

#include "base/utf.h"

namespace flutter_standin {

HINSTANCE EngineModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&EngineModule), &module);
  return module;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring wide;
  return kinly::FromUtf8(text, &wide) ? wide : std::wstring();
}

std::string WideToUtf8(const std::wstring& text) {
  std::string utf8;
  return kinly::ToUtf8(text, &utf8) ? utf8 : std::string();
}

std::wstring EnvironmentVariable(const wchar_t* name) {
  // This size counts the terminating null, the second call's result does not: "abc" gives 4, then
  // 3. A second result of `size` or more means the value grew in between.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  if (written == 0 || written >= size) return std::wstring();
  value.resize(written);
  return value;
}

}  // namespace flutter_standin
