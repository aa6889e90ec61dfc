/*
 * Appends two levels to the local application-data path and returns an empty string at the first
 * failure.
 */
#include "runner/app_data_folder.h"

#include "nimbus/runtime/app_data_dir.h"
#include "nimbus/runtime/file_system.h"

namespace kinly {

std::wstring PrepareAppDataFolder(const wchar_t* name) {
  nimbus::FileSystem& file_system = nimbus::FileSystem::Default();
  nimbus::NativeString folder;
  if (file_system.LocalAppDataFolder(&folder) != 0 || folder.empty()) return std::wstring();
  // Parent first, so that each level is made inside an existing one.
  for (const wchar_t* part : {L"kinly", name}) {
    folder += L"\\";
    folder += part;
    if (!nimbus::EnsureDirectory(file_system, folder, nullptr)) return std::wstring();
  }
  return folder;
}

}  // namespace kinly
