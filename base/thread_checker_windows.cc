#include "base/thread_checker.h"

#include <windows.h>

namespace kinly {

uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace kinly
