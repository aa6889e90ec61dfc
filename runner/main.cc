// Entry point of kinly.exe: crash handler, console, log file, COM apartment, the Dart
// project, the top-level window and the message loop. Exit code 0 after a
// normal close, 1 when the window or the Flutter view could not be created,
// and the failure's exception code after a crash (see crash_handler.h).

#include <windows.h>

#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"

#include <string>
#include <vector>

#include "runner/com_apartment.h"
#include "runner/crash_handler.h"
#include "runner/flutter_window.h"
#include "runner/log_file.h"
#include "runner/utils.h"

namespace {

// The log file while it is installed, for fatal messages of any module.
kinly::LogFile* volatile g_log_file = nullptr;

}  // namespace

// A fatal message of any module (a thread check that failed, see
// base/thread_checker.h) also reaches the log file; the crash handler then
// writes it before the process ends.
extern "C" __declspec(dllexport) void KinlyReportFatalMessage(const char* line) {
  kinly::LogFile* log_file = g_log_file;
  if (log_file != nullptr) log_file->AppendFatalLine(line);
}

int APIENTRY wWinMain(_In_ HINSTANCE instance, _In_opt_ HINSTANCE prev, _In_ wchar_t* command_line,
                      _In_ int show_command) {
  // Libraries loaded by name from here on (by kinly.exe, the engine or a
  // plugin) come only from kinly.exe's folder and System32, never from the
  // current directory or PATH, where anyone could plant a DLL of the name
  // asked for. The DLLs kinly.exe imports were loaded with the process.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);

  // Before anything else can fail: a crash from here on leaves a dump.
  kinly::InstallCrashHandler(kinly::PrepareCrashDumpFolder());

  // A console when started from one; a new one only under a debugger.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    AttachNewConsole();
  }

  // Every Nimbus log line also goes to <LocalAppData>\kinly\logs\kinly.log;
  // standard output and the debugger get what they always got.
  kinly::LogFile log_file(kinly::LogFile::PrepareFolder(), nimbus::LogOutput::System());
  log_file.Install();
  // After a crash the lines still queued reach the file before the process
  // ends (bounded). Withdrawn before the log file goes.
  kinly::SetCrashExitHook(&kinly::LogFile::WriteQueuedBeforeCrashExit, &log_file);
  g_log_file = &log_file;
  struct WithdrawFromCrashHandler {
    ~WithdrawFromCrashHandler() {
      g_log_file = nullptr;
      kinly::SetCrashExitHook(nullptr, nullptr);
    }
  } withdraw;

  // For plugins that use COM; the apartment outlives the window and its
  // plugins, on every path out of this function.
  const kinly::ScopedComApartment com_apartment;

  int exit_code = 0;
  {
    flutter::DartProject project(L"data");
    // The arguments are read again from the process command line, as UTF-8.
    std::vector<std::string> command_line_arguments = CommandLineArgumentsUtf8();
    project.set_dart_entrypoint_arguments(std::move(command_line_arguments));

    FlutterWindow window(project);
    if (!window.Open(L"kinly", {10, 10}, {1280, 720})) {
      exit_code = 1;
    } else {
      window.SetQuitWhenClosed(true);
      ::MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }
  return exit_code;
}
