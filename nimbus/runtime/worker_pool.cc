#include "nimbus/runtime/worker_pool.h"

#include <atomic>
#include <thread>
#include <utility>

namespace nimbus {
namespace {

void StartDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::atomic<WorkerPool::ThreadStarter> g_thread_starter{&StartDetachedThread};

}  // namespace

WorkerPool::ThreadStarter WorkerPool::SetThreadStarterForTesting(ThreadStarter starter) {
  return g_thread_starter.exchange(starter != nullptr ? starter : &StartDetachedThread);
}

WorkerPool& WorkerPool::Shared() {
  static kinly::NoDestructor<WorkerPool> pool;
  return *pool;
}

void WorkerPool::Run(std::function<void()> task) {
  kinly::StdMutexLock lock(mutex_);
  if (idle_ > 0) {
    --idle_;
    handed_over_.push_back(std::move(task));
    wake_.Post();
    return;
  }
  // Counted first so that the new thread, which takes the lock only when its
  // task has ended, always finds itself counted.
  ++threads_;
  try {
    g_thread_starter.load()(
        [this, task = std::move(task)]() mutable { ThreadLoop(std::move(task)); });
  } catch (...) {
    --threads_;
    throw;
  }
}

void WorkerPool::ThreadLoop(std::function<void()> task) {
  for (;;) {
    task();
    // Whatever the task held goes now, not when the next task comes.
    task = nullptr;
    {
      kinly::StdMutexLock lock(mutex_);
      if (idle_ >= kMaxIdleThreads) {
        --threads_;
        return;
      }
      ++idle_;
    }
    wake_.Wait();
    kinly::StdMutexLock lock(mutex_);
    if (handed_over_.empty()) {
      // Only a semaphore that could not be created returns from a wait
      // without a post: this thread cannot wait, so it ends.
      --idle_;
      --threads_;
      return;
    }
    task = std::move(handed_over_.front());
    handed_over_.pop_front();
  }
}

size_t WorkerPool::Threads() const {
  kinly::StdMutexLock lock(mutex_);
  return threads_;
}

size_t WorkerPool::IdleThreads() const {
  kinly::StdMutexLock lock(mutex_);
  return idle_;
}

}  // namespace nimbus
