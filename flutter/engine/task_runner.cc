/*
 * Turns window messages into task calls on the thread that created the window. `PostTask` queues a
 * task under the lock and posts one message for it, `PostDelayedTask` stores one beside a Windows
 * timer, and `WindowProc` finds the runner through the window's user data and runs the task due. A
 * task is moved out of the queue or the timer map before it runs, so it may post more work or
 * destroy the runner.
 */
#include "flutter/engine/task_runner.h"

#include <cstdio>
#include <exception>

namespace flutter_standin {
namespace {

constexpr wchar_t kWindowClass[] = L"FlutterStandInTaskRunner";
constexpr UINT kRunTaskMessage = WM_APP + 1;

bool RegisterWindowClass(WNDPROC procedure) {
  // Registered on the first call only; later calls get the same atom and ignore `procedure`.
  static const ATOM atom = [procedure] {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = EngineModule();
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class);
  }();
  return atom != 0;
}

// An exception must not leave through the window procedure into the system's dispatch code, so it
// ends here.
void RunGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flutter engine: a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "flutter engine: a task failed\n");
  }
}

}  // namespace

std::unique_ptr<TaskRunner> TaskRunner::Create() {
  if (!RegisterWindowClass(&TaskRunner::WindowProc)) return nullptr;
  std::unique_ptr<TaskRunner> runner(new TaskRunner());
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                EngineModule(), runner.get());
  if (!window) return nullptr;
  runner->window_.reset(window);
  return runner;
}

TaskRunner::~TaskRunner() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (window_) {
    for (const auto& timer : timers_) KillTimer(window_.get(), timer.first);
    // The queues are destroyed before `window_`, so a message that still reaches the window must
    // no longer find the runner.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }
}

void TaskRunner::PostTask(std::function<void()> task) {
  // Held across the post so that a failed post takes back this task and not one that another
  // thread added meanwhile.
  kinly::StdMutexLock lock(mutex_);
  tasks_.push_back(std::move(task));
  // One message per task: the loop returns to the host between tasks.
  if (!PostMessageW(window_.get(), kRunTaskMessage, 0, 0)) tasks_.pop_back();
}

void TaskRunner::PostDelayedTask(uint32_t delay_ms, std::function<void()> task) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  const UINT_PTR id = next_timer_id_++;
  if (SetTimer(window_.get(), id, delay_ms, nullptr) == 0) return;
  timers_.emplace(id, std::move(task));
}

void TaskRunner::RunNextTask() {
  std::function<void()> task;
  {
    kinly::StdMutexLock lock(mutex_);
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // The task may destroy this runner; nothing of `this` is used after it.
  RunGuarded(task);
}

void TaskRunner::RunTimer(UINT_PTR id) {
  // Windows timers repeat, so this makes it fire once. A timer message already queued can still
  // arrive later; its id is then no longer in the map.
  KillTimer(window_.get(), id);
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  std::function<void()> task = std::move(found->second);
  timers_.erase(found);
  RunGuarded(task);
}

LRESULT CALLBACK TaskRunner::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* runner = reinterpret_cast<TaskRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (runner) {
    if (message == kRunTaskMessage) {
      runner->RunNextTask();
      return 0;
    }
    if (message == WM_TIMER) {
      runner->RunTimer(static_cast<UINT_PTR>(wparam));
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace flutter_standin
