// The engine's locks: std::mutex and std::recursive_mutex with the
// annotations of nimbus/app/runtime/thread_annotations.h, so that members
// marked GUARDED_BY are checked by clang's thread-safety analysis.

#ifndef FLUTTER_ENGINE_ENGINE_MUTEX_H_
#define FLUTTER_ENGINE_ENGINE_MUTEX_H_

#include <mutex>

#include "nimbus/app/runtime/thread_annotations.h"

namespace flutter_standin {

template <typename StdMutex>
class CAPABILITY("mutex") BasicEngineMutex {
 public:
  BasicEngineMutex() = default;
  BasicEngineMutex(const BasicEngineMutex&) = delete;
  BasicEngineMutex& operator=(const BasicEngineMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  StdMutex mutex_;
};

using EngineMutex = BasicEngineMutex<std::mutex>;
// The holding thread may take it again (and must release it as often).
using RecursiveEngineMutex = BasicEngineMutex<std::recursive_mutex>;

// Holds an engine mutex for the lifetime of the guard.
template <typename Mutex>
class SCOPED_CAPABILITY EngineLock {
 public:
  explicit EngineLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~EngineLock() RELEASE() { mutex_.Unlock(); }

  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_ENGINE_MUTEX_H_
