// A counting semaphore over a kernel semaphore object.
//
// The count starts at the given value and goes up to 2147483647. Used to wait
// for another thread: the waiter owns the semaphore (as a member or a local)
// and hands a pointer to the poster, or both share it through a
// reference-counted pointer when the waiter may give up first.
//
// Thread safety: every operation may be called from any thread; the semaphore
// must outlive every call.
#ifndef NIMBUS_RUNTIME_SEMAPHORE_H_
#define NIMBUS_RUNTIME_SEMAPHORE_H_

#include <cstdint>

#include "nimbus/runtime/platform.h"

namespace nimbus {

class Semaphore {
 public:
  static constexpr int32_t kMaxCount = 2147483647;

  // Creation failure (for example a negative count) is not reported: the
  // semaphore then holds no object, every wait fails at once (`Wait`
  // returns, `TryWait` and `TimedWait` answer false) and `Post` does nothing.
  explicit Semaphore(int32_t initial_count);
  ~Semaphore();

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count (ignored at the maximum).
  void Post();

  // Blocks until the count is positive, then takes one.
  void Wait();

  // Takes one if the count is positive, without blocking. True if it did.
  bool TryWait();

  // As `Wait`, but gives up after `milliseconds` (0 or less: does not block).
  // True if a count was taken.
  bool TimedWait(int milliseconds);

 private:
  platform::KernelHandle handle_;
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_SEMAPHORE_H_
