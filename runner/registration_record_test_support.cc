#include "runner/registration_record_test_support.h"

#include <sstream>

#include "flutter/plugins/registration_record.h"

namespace kinly {
namespace test_support {

const char* const kRegistrarNames[24] = {
    "AudioplayersWindowsPlugin",
    "AutoUpdaterWindowsPluginCApi",
    "AwesomeNotificationsPluginCApi",
    "BackgroundPluginCApi",
    "ConnectivityPlusWindowsPlugin",
    "DesktopWebviewWindowPlugin",
    "FileSelectorWindows",
    "NimbusCorePluginCApi",
    "FlutterInappwebviewWindowsPluginCApi",
    "FlutterSecureStorageWindowsPlugin",
    "FlutterWebRTCPlugin",
    "InstallReferrerPluginCApi",
    "IrondashEngineContextPluginCApi",
    "LocalAuthPlugin",
    "PermissionHandlerWindowsPlugin",
    "RivePlugin",
    "ScreenRetrieverWindowsPluginCApi",
    "SentryFlutterPlugin",
    "SharePlusWindowsPluginCApi",
    "Sqlite3FlutterLibsPlugin",
    "SuperNativeExtensionsPluginCApi",
    "UrlLauncherWindows",
    "WindowManagerPlugin",
    "WindowToFrontPlugin",
};

void ClearRegistrationRecord() { flutter_standin::ClearRegistrationRecord(); }

std::vector<RecordedRegistration> RegistrationRecord() {
  const std::wstring wide = flutter_standin::RegistrationRecordText();
  // Entries are ASCII.
  const std::string text(wide.begin(), wide.end());
  std::vector<RecordedRegistration> record;
  std::istringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    RecordedRegistration registration;
    const size_t at = entry.find('@');
    registration.name = entry.substr(0, at);
    if (at != std::string::npos) {
      registration.registrar = std::stoull(entry.substr(at + 1), nullptr, 16);
    }
    record.push_back(registration);
  }
  return record;
}

}  // namespace test_support
}  // namespace kinly
