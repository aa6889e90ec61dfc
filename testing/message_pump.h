// Test helpers (Windows only): run this thread's message loop until a
// condition holds, and empty its queue.

#ifndef TESTING_MESSAGE_PUMP_H_
#define TESTING_MESSAGE_PUMP_H_

#include <windows.h>

#include <functional>
#include <optional>

namespace kinly {
namespace test_support {

// How long a pump waits at most. It only keeps a broken build from hanging
// the run: healthy runs need a small fraction of it, and no result depends on
// it.
constexpr DWORD kHangGuardMs = 60000;

// Runs this thread's message loop (translate, dispatch) until `done()` holds.
// `done()` is checked before the first message, after each message and at
// least every 50 ms while the queue is empty, so conditions set by other
// threads are seen too. Returns true once it holds; false, failing the running
// test, when it still does not hold after `hang_guard_ms`, or when WM_QUIT
// arrives first (it is posted again, so the caller still finds it).
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD hang_guard_ms = kHangGuardMs);

// Removes every message queued for this thread without dispatching it.
// Returns the exit code of a WM_QUIT among them, if there was one. A queue
// that never empties (more than a generous number of messages) fails the
// running test instead of hanging it.
std::optional<WPARAM> DrainMessagesFindingQuit();

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_MESSAGE_PUMP_H_
