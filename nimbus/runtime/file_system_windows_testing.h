// Test seam of the Windows file system: the system calls of its replace
// (`FileSystem::RenameFile`), so that a test can see their order and the
// handles they use, and make one fail. Windows only.
#ifndef NIMBUS_RUNTIME_FILE_SYSTEM_WINDOWS_TESTING_H_
#define NIMBUS_RUNTIME_FILE_SYSTEM_WINDOWS_TESTING_H_

#include <windows.h>

namespace nimbus {

struct WindowsReplaceCalls {
  BOOL(WINAPI* flush)(HANDLE file);
  BOOL(WINAPI* set_information)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                DWORD size);
  BOOL(WINAPI* move)(LPCWSTR source, LPCWSTR target, DWORD flags);
};

// The system's own calls.
WindowsReplaceCalls SystemReplaceCalls();

// The default file system's replace uses `calls` from now on; returns the
// ones it replaces. Not while a replace runs.
WindowsReplaceCalls SetWindowsReplaceCallsForTesting(const WindowsReplaceCalls& calls);

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_FILE_SYSTEM_WINDOWS_TESTING_H_
