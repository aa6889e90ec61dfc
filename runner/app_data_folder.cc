#include "runner/app_data_folder.h"

#include "nimbus/app/runtime/platform.h"

namespace kinly {

std::wstring PrepareAppDataFolder(const wchar_t* name) {
  namespace platform = nimbus::platform;
  platform::NativeString folder;
  if (platform::LocalAppDataFolder(&folder) != 0 || folder.empty()) return std::wstring();
  for (const wchar_t* part : {L"kinly", name}) {
    folder += L"\\";
    folder += part;
    if (platform::CreateDirectoryAt(folder) == platform::CreateDirectoryResult::kFailed ||
        platform::GetPathKind(folder) != platform::PathKind::kDirectory) {
      return std::wstring();
    }
  }
  return folder;
}

}  // namespace kinly
