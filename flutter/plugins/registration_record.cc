/*
 * Keeps the registrations as text in an environment variable; an append reads the whole text, adds
 * one entry and writes it all back without a lock, so calls must not overlap.
 */
#include "flutter/plugins/registration_record.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace flutter_standin {
namespace {
constexpr wchar_t kRecordVariable[] = L"KINLY_STANDIN_PLUGINS";
}  // namespace

std::wstring RegistrationRecordText() {
  std::wstring record;
  // Counts the terminator; 0 when the variable is unset.
  const DWORD needed = GetEnvironmentVariableW(kRecordVariable, nullptr, 0);
  if (needed > 0) {
    record.resize(needed);
    const DWORD length = GetEnvironmentVariableW(kRecordVariable, record.data(), needed);
    // On success length leaves out the terminator, so it is below needed; otherwise the record
    // reads as empty.
    record.resize(length < needed ? length : 0);
  }
  return record;
}

void ClearRegistrationRecord() { SetEnvironmentVariableW(kRecordVariable, nullptr); }

int AppendRegistration(const char* registrar_name, FlutterDesktopPluginRegistrarRef registrar) {
  std::wstring record = RegistrationRecordText();
  // With one entry there is no ';', so the scan leaves 1 and the new entry gets 2.
  int position = 1;
  if (!record.empty()) {
    for (wchar_t c : record) {
      if (c == L';') ++position;
    }
    ++position;
    record.push_back(L';');
  }
  for (const char* c = registrar_name; *c != '\0'; ++c) record.push_back(static_cast<wchar_t>(*c));
  wchar_t handle[32];
  swprintf(handle, sizeof(handle) / sizeof(handle[0]), L"@%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(registrar)));
  record += handle;
  SetEnvironmentVariableW(kRecordVariable, record.c_str());
  return position;
}

}  // namespace flutter_standin
