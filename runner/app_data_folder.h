// The host's own folders under the user's local application-data folder:
// `<LocalAppData>\kinly\<name>` (crash dumps, log files). Windows only.

#ifndef RUNNER_APP_DATA_FOLDER_H_
#define RUNNER_APP_DATA_FOLDER_H_

#include <string>

namespace kinly {

// `<LocalAppData>\kinly\<name>`, created (with `kinly`) when missing, found
// the way the app library finds the local application-data folder. Empty
// when that folder is unknown or the folders cannot be made. Any thread.
std::wstring PrepareAppDataFolder(const wchar_t* name);

}  // namespace kinly

#endif  // RUNNER_APP_DATA_FOLDER_H_
