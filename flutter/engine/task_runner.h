// Runs tasks on the platform thread, inside the host's message loop, through a
// message-only window of the engine.
//
// Each posted task is one window message, so the message loop keeps turning
// between tasks (input, painting and the host's own messages interleave). Tasks
// still queued when the runner is destroyed are dropped without running.
// "Platform thread only" is checked (see base/thread_checker.h).

#ifndef FLUTTER_ENGINE_TASK_RUNNER_H_
#define FLUTTER_ENGINE_TASK_RUNNER_H_

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "base/std_mutex.h"
#include "base/thread_checker.h"
#include "flutter/engine/win32_util.h"

namespace flutter_standin {

class TaskRunner {
 public:
  // Creates the runner's window on the calling thread, which becomes the
  // thread its tasks run on. Null when the window cannot be created.
  static std::unique_ptr<TaskRunner> Create();

  // Platform thread only.
  ~TaskRunner();

  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Queues `task` to run on the platform thread, after messages already
  // posted to that thread. Any thread.
  void PostTask(std::function<void()> task);

  // Runs `task` on the platform thread after `delay_ms` milliseconds, the
  // message loop running meanwhile. Platform thread only.
  void PostDelayedTask(uint32_t delay_ms, std::function<void()> task);

 private:
  TaskRunner() = default;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void RunNextTask();
  void RunTimer(UINT_PTR id);

  ScopedWindow window_;
  kinly::StdMutex mutex_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  std::map<UINT_PTR, std::function<void()>> timers_;  // platform thread
  UINT_PTR next_timer_id_ = 1;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_TASK_RUNNER_H_
