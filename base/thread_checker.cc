#include "base/thread_checker.h"

#include <cstdio>
#include <cstdlib>

namespace kinly {

void ThreadChecker::CheckCalledOnValidThread(const char* file, int line) const {
  const uint64_t caller = CurrentThreadId();
  if (caller == owner_) return;
  std::fprintf(stderr, "%s:%d: called on thread %llu, but the object belongs to thread %llu\n",
               file, line, static_cast<unsigned long long>(caller),
               static_cast<unsigned long long>(owner_));
  std::fflush(stderr);
  std::abort();
}

}  // namespace kinly
