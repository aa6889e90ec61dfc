// Synchronisation types that the interleaving explorer (nimbus/explore/)
// takes over in its test-only compile of the runtime, where KINLY_EXPLORE is
// defined. Everywhere else, shipped binaries and ordinary tests alike, they
// are the standard types themselves, so that code is unchanged.
//
// Use them where threads meet outside the runtime's locks: an atomic that
// carries a protocol between threads (not a plain counter read for
// diagnostics), and a condition variable over a `nimbus::MutexLockable`.
#ifndef BASE_EXPLORABLE_H_
#define BASE_EXPLORABLE_H_

#include <atomic>
#include <condition_variable>

#if defined(KINLY_EXPLORE)
#include "base/explore_hooks.h"
#endif

namespace kinly {

#if defined(KINLY_EXPLORE)
template <typename T>
using Atomic = explore::Atomic<T>;
using ConditionVariableAny = explore::ConditionVariable;
#else
template <typename T>
using Atomic = std::atomic<T>;
using ConditionVariableAny = std::condition_variable_any;
#endif

}  // namespace kinly

#endif  // BASE_EXPLORABLE_H_
