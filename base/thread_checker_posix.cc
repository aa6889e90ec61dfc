#include "base/thread_checker.h"

#include <unistd.h>

namespace kinly {

uint64_t CurrentThreadId() {
  // The kernel's id, as debuggers and /proc show it; asked once per thread.
  thread_local const uint64_t id = static_cast<uint64_t>(::gettid());
  return id;
}

// A POSIX program has standard error; there is no reporter to look up.
void ReportFatalMessageToProgram(const char*) {}

}  // namespace kinly
