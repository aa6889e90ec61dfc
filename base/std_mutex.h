// Locks over the standard library's mutexes with the annotations of
// base/thread_annotations.h, so that members marked GUARDED_BY are checked by
// clang's thread-safety analysis (std::mutex itself carries no annotations).
// The Nimbus runtime's kernel-object locks are another family:
// `nimbus::Mutex` and `nimbus::MutexLock` (nimbus/runtime/mutex.h).
//
//   kinly::StdMutex mutex_;
//   std::map<int, int> entries_ GUARDED_BY(mutex_);
//   ...
//   kinly::StdMutexLock lock(mutex_);
//   entries_[1] = 2;
//
// Thread safety: as the wrapped standard mutex. A mutex must outlive every
// thread that uses it.

#ifndef BASE_STD_MUTEX_H_
#define BASE_STD_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

#if defined(KINLY_EXPLORE)
#include "base/explore_hooks.h"
#endif

namespace kinly {

template <typename Wrapped>
class CAPABILITY("mutex") BasicStdMutex {
 public:
  BasicStdMutex() = default;
  BasicStdMutex(const BasicStdMutex&) = delete;
  BasicStdMutex& operator=(const BasicStdMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Takes the mutex if it is free; true if it did.
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  Wrapped mutex_;
};

#if defined(KINLY_EXPLORE)
// The interleaving explorer's test-only compile: the controller decides who
// takes the lock (base/explore_hooks.h).
using StdMutex = BasicStdMutex<explore::ControlledMutex<false>>;
using StdRecursiveMutex = BasicStdMutex<explore::ControlledMutex<true>>;
#else
using StdMutex = BasicStdMutex<std::mutex>;
// The holding thread may take it again (and must release it as often).
using StdRecursiveMutex = BasicStdMutex<std::recursive_mutex>;
#endif

// Holds a `StdMutex` or `StdRecursiveMutex` for the lifetime of the guard; the
// mutex type is deduced from the argument.
template <typename MutexType>
class SCOPED_CAPABILITY StdMutexLock {
 public:
  explicit StdMutexLock(MutexType& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~StdMutexLock() RELEASE() { mutex_.Unlock(); }

  StdMutexLock(const StdMutexLock&) = delete;
  StdMutexLock& operator=(const StdMutexLock&) = delete;

 private:
  MutexType& mutex_;
};

}  // namespace kinly

#endif  // BASE_STD_MUTEX_H_
