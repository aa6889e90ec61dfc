/*
 * Compares thread ids and, on a mismatch, reports to standard error first and then to the program.
 */
#include "base/thread_checker.h"

#include <cstdio>
#include <cstdlib>

namespace kinly {

void ThreadChecker::CheckCalledOnValidThread(const char* file, int line) const {
  const uint64_t caller = CurrentThreadId();
  if (caller == owner_) return;
  // A longer line is cut to fit and still ends in a null.
  char message[512];
  std::snprintf(message, sizeof(message),
                "%s:%d: called on thread %llu, but the object belongs to thread %llu", file, line,
                static_cast<unsigned long long>(caller), static_cast<unsigned long long>(owner_));
  std::fprintf(stderr, "%s\n", message);
  // Abort need not flush streams.
  std::fflush(stderr);
  ReportFatalMessageToProgram(message);
  std::abort();
}

}  // namespace kinly
