// The interleaving explorer's side of the synchronisation types in
// base/explorable.h and base/std_mutex.h, and of the platform seam's kernel
// objects (nimbus/runtime/platform_explore.cc).
//
// Only the explorer's test-only compile of the runtime (KINLY_EXPLORE, see
// nimbus/explore/) includes this header; the functions are defined by the
// explorer's controller (nimbus/explore/controller.cc). Inside an explored
// run exactly one logical thread runs at a time, and every call below is a
// point where the controller may hand the run to another thread. Outside a
// run (static initialisation, the test driver) the objects behave as plain
// locks and counters for a single thread: a wait that would block there is
// a fault of the test and ends the process with a message.
#ifndef BASE_EXPLORE_HOOKS_H_
#define BASE_EXPLORE_HOOKS_H_

#include <atomic>
#include <cstdint>

#include "base/thread_annotations.h"

namespace kinly {
namespace explore {

// A mutex (recursive or not, owned by the thread that took it) or a counting
// semaphore, with the kernel objects' semantics.
struct SyncObject;

enum class WaitOutcome { kSignaled, kTimeout, kFailed };
constexpr uint32_t kForever = 0xFFFFFFFFu;

SyncObject* NewMutexObject(bool recursive);
SyncObject* NewSemaphoreObject(int32_t initial_count, int32_t maximum_count);
void DeleteObject(SyncObject* object);
// Acquires the mutex or takes one count, waiting at most `timeout_ms`
// milliseconds of the run's virtual time (kForever: no limit).
WaitOutcome WaitObject(SyncObject* object, uint32_t timeout_ms);
// False when the caller does not own the mutex (it stays as it was).
bool ReleaseMutexObject(SyncObject* object);
// False (and no change) when the maximum would be exceeded.
bool ReleaseSemaphoreObject(SyncObject* object, int32_t count);

// The run's virtual clock in milliseconds (outside a run: 0).
uint64_t NowMillis();
// Lets the controller switch threads here (an atomic operation).
void SchedulingPoint();

// A condition variable. A waiter enqueues itself before it releases its
// lock, so a notification between the release and the block is not lost.
struct CondObject;
CondObject* NewCondObject();
void DeleteCondObject(CondObject* cond);
void CondEnqueue(CondObject* cond);
// Blocks until notified after the caller's CondEnqueue; false on timeout.
bool CondBlock(CondObject* cond, uint32_t timeout_ms);
void CondNotify(CondObject* cond, bool all);

// Process-wide atomics made before any run are put back to their first
// value at the start of every run, so that a replayed schedule starts from
// the state a new process has.
void RegisterGlobal(void* object, void (*reset)(void*));
void UnregisterGlobal(void* object);
bool InRun();

// The standard-mutex family's wrapped type (base/std_mutex.h).
template <bool kRecursive>
class ControlledMutex {
 public:
  ControlledMutex() : object_(NewMutexObject(kRecursive)) {}
  ~ControlledMutex() { DeleteObject(object_); }
  ControlledMutex(const ControlledMutex&) = delete;
  ControlledMutex& operator=(const ControlledMutex&) = delete;

  void lock() { WaitObject(object_, kForever); }
  void unlock() { ReleaseMutexObject(object_); }

 private:
  SyncObject* const object_;
};

// Stands for std::condition_variable_any.
class ConditionVariable {
 public:
  ConditionVariable() : cond_(NewCondObject()) {}
  ~ConditionVariable() { DeleteCondObject(cond_); }
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // The lock is given back and taken again, as by the standard one; the
  // compile-time lock analysis does not follow a lock through a template.
  template <typename Lock>
  void wait(Lock& lock) NO_THREAD_SAFETY_ANALYSIS {
    CondEnqueue(cond_);
    lock.unlock();
    CondBlock(cond_, kForever);
    lock.lock();
  }
  template <typename Lock, typename Predicate>
  void wait(Lock& lock, Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
    while (!ready()) wait(lock);
  }
  void notify_one() { CondNotify(cond_, false); }
  void notify_all() { CondNotify(cond_, true); }

 private:
  CondObject* const cond_;
};

// Stands for std::atomic<T>: every operation is a scheduling point first.
// Sequentially consistent whatever order is asked for: one logical thread
// runs at a time.
template <typename T>
class Atomic {
 public:
  Atomic() : Atomic(T()) {}
  Atomic(T value) : value_(value), initial_(value) {  // NOLINT: as std::atomic
    if (!InRun()) RegisterGlobal(this, &Reset);
  }
  ~Atomic() { UnregisterGlobal(this); }
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T load(std::memory_order = std::memory_order_seq_cst) const {
    SchedulingPoint();
    return value_.load();
  }
  void store(T value, std::memory_order = std::memory_order_seq_cst) {
    SchedulingPoint();
    value_.store(value);
  }
  T exchange(T value, std::memory_order = std::memory_order_seq_cst) {
    SchedulingPoint();
    return value_.exchange(value);
  }
  bool compare_exchange_strong(T& expected, T desired,
                               std::memory_order = std::memory_order_seq_cst) {
    SchedulingPoint();
    return value_.compare_exchange_strong(expected, desired);
  }
  bool compare_exchange_weak(T& expected, T desired,
                             std::memory_order = std::memory_order_seq_cst) {
    return compare_exchange_strong(expected, desired);
  }
  T fetch_add(T delta, std::memory_order = std::memory_order_seq_cst) {
    SchedulingPoint();
    return value_.fetch_add(delta);
  }
  T fetch_sub(T delta, std::memory_order = std::memory_order_seq_cst) {
    SchedulingPoint();
    return value_.fetch_sub(delta);
  }
  operator T() const { return load(); }  // NOLINT: as std::atomic
  T operator=(T value) {
    store(value);
    return value;
  }
  T operator++() { return fetch_add(1) + 1; }
  T operator--() { return fetch_sub(1) - 1; }
  T operator++(int) { return fetch_add(1); }
  T operator--(int) { return fetch_sub(1); }

 private:
  static void Reset(void* self) {
    auto* atomic = static_cast<Atomic*>(self);
    atomic->value_.store(atomic->initial_);
  }

  std::atomic<T> value_;
  const T initial_;
};

}  // namespace explore
}  // namespace kinly

#endif  // BASE_EXPLORE_HOOKS_H_
