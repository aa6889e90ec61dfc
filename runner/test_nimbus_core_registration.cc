// A test definition of the core bridge's registration function, for test
// programs that link the plugin registrant without the bridge. It records the
// call the way the stand-in plugin libraries do (an entry
// "NimbusCorePluginCApi@<registrar handle in hex>" appended to the process
// environment variable "KINLY_STANDIN_PLUGINS"), so a test sees all 23
// registrations in one ordered record.

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "nimbus_core_windows/nimbus_core_plugin_c_api.h"

void NimbusCorePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  constexpr wchar_t kRecordVariable[] = L"KINLY_STANDIN_PLUGINS";
  std::wstring record;
  const DWORD needed = GetEnvironmentVariableW(kRecordVariable, nullptr, 0);
  if (needed > 0) {
    record.resize(needed);
    const DWORD length = GetEnvironmentVariableW(kRecordVariable, record.data(), needed);
    record.resize(length < needed ? length : 0);
  }
  if (!record.empty()) record.push_back(L';');
  wchar_t handle[32];
  swprintf(handle, sizeof(handle) / sizeof(handle[0]), L"%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(registrar)));
  record += L"NimbusCorePluginCApi@";
  record += handle;
  SetEnvironmentVariableW(kRecordVariable, record.c_str());
}
