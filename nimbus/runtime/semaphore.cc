/*
 * Maps each semaphore operation onto one kernel semaphore call; the blocking, polling and timed
 * waits differ only in the timeout they pass and whether they report the result.
 */
#include "nimbus/runtime/semaphore.h"

namespace nimbus {

Semaphore::Semaphore(int32_t initial_count)
    : handle_(platform::CreateKernelSemaphore(initial_count, kMaxCount)) {}

Semaphore::~Semaphore() = default;

void Semaphore::Post() { platform::ReleaseKernelSemaphore(handle_.get(), 1); }

void Semaphore::Wait() { platform::WaitKernelObject(handle_.get(), platform::kInfiniteWait); }

bool Semaphore::TryWait() {
  return platform::WaitKernelObject(handle_.get(), 0) == platform::WaitResult::kSignaled;
}

bool Semaphore::TimedWait(int milliseconds) {
  // Clamped before the cast: -5 would otherwise wrap to 4294967291, a wait of weeks instead of
  // none.
  const uint32_t timeout = milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0u;
  return platform::WaitKernelObject(handle_.get(), timeout) == platform::WaitResult::kSignaled;
}

}  // namespace nimbus
