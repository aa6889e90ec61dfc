// Locks over the standard library's mutexes with the annotations of
// base/thread_annotations.h, so that members marked GUARDED_BY are checked by
// clang's thread-safety analysis (std::mutex itself carries no annotations).
//
//   kinly::Mutex mutex_;
//   std::map<int, int> entries_ GUARDED_BY(mutex_);
//   ...
//   kinly::MutexLock lock(mutex_);
//   entries_[1] = 2;
//
// Thread safety: as the wrapped standard mutex. A mutex must outlive every
// thread that uses it.

#ifndef BASE_MUTEX_H_
#define BASE_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

namespace kinly {

template <typename StdMutex>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  StdMutex mutex_;
};

using Mutex = BasicMutex<std::mutex>;
// The holding thread may take it again (and must release it as often).
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a mutex for the lifetime of the guard.
template <typename MutexType>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(MutexType& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  MutexType& mutex_;
};

}  // namespace kinly

#endif  // BASE_MUTEX_H_
