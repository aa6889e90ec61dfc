/*
 * Asks Windows for the thread id and finds the program's reporter at run time.
 */
#include "base/thread_checker.h"

#include <windows.h>

namespace kinly {

uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

void ReportFatalMessageToProgram(const char* line) {
  using Reporter = void (*)(const char*);
  // A null name means the process's executable, even when a DLL calls.
  const FARPROC found = ::GetProcAddress(::GetModuleHandleW(nullptr), kFatalMessageReporterName);
  if (found != nullptr) reinterpret_cast<Reporter>(reinterpret_cast<void*>(found))(line);
}

}  // namespace kinly
