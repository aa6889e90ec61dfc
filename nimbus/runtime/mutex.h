// Locks of the Nimbus runtime.
//
// `Mutex` wraps a kernel object: in recursive mode a kernel mutex, which the
// holding thread may acquire again and must release as often, itself; in
// non-recursive mode a kernel semaphore of count 0 or 1, which blocks forever
// when the holder acquires it again and which any thread may release.
//
// All locking goes through `MutexLock` or through paired `Lock`/`Unlock`.
//
// Thread safety: every operation may be called from any thread. A `Mutex`
// must outlive every thread that uses it.
#ifndef NIMBUS_RUNTIME_MUTEX_H_
#define NIMBUS_RUNTIME_MUTEX_H_

#include "base/thread_annotations.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {

class CAPABILITY("mutex") Mutex {
 public:
  // Bit 0 of the mode selects recursion.
  enum Mode {
    kModeNonRecursive = 0,
    kModeRecursive = 1,
  };

  // Creates the kernel object. Creation failure is not reported here: the
  // mutex then holds no object and its first `Lock` raises the assertion.
  // There is no default: every lock says whether its holder may take it
  // again, and a recursive one says (beside its declaration) where that
  // happens.
  explicit Mutex(Mode mode);
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits without a time limit. If the wait does not succeed (the object is
  // missing or was abandoned by a thread that ended holding it), logs the
  // assertion "ret == ((((DWORD )0x00000000L) ) + 0 )" and returns; under
  // the default log callback that ends the process.
  void Lock() ACQUIRE();

  // Releases once. Failures (releasing a recursive mutex not held by the
  // caller) are ignored.
  void Unlock() RELEASE();

  Mode mode() const { return mode_; }

 private:
  platform::KernelHandle handle_;
  Mode mode_;
};

// Holds a `Mutex` for the lifetime of the guard.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Lets a standard condition variable (`std::condition_variable_any`) wait on a
// `Mutex` that the waiting thread holds once: the wait releases it and takes
// it again before it returns.
class MutexLockable {
 public:
  explicit MutexLockable(Mutex& mutex) : mutex_(mutex) {}
  void lock() ACQUIRE(mutex_) { mutex_.Lock(); }
  void unlock() RELEASE(mutex_) { mutex_.Unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_MUTEX_H_
