#include "runner/app_data_folder.h"

#include "nimbus/runtime/file_system.h"

namespace kinly {

std::wstring PrepareAppDataFolder(const wchar_t* name) {
  nimbus::FileSystem& file_system = nimbus::FileSystem::Default();
  nimbus::NativeString folder;
  if (file_system.LocalAppDataFolder(&folder) != 0 || folder.empty()) return std::wstring();
  for (const wchar_t* part : {L"kinly", name}) {
    folder += L"\\";
    folder += part;
    if (file_system.CreateFolder(folder) == nimbus::platform::CreateDirectoryResult::kFailed ||
        file_system.GetPathKind(folder) != nimbus::platform::PathKind::kDirectory) {
      return std::wstring();
    }
  }
  return folder;
}

}  // namespace kinly
