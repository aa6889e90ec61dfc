/*
 * Works through the calling thread's Windows message queue for tests. PumpMessagesUntil dispatches
 * what is queued, then sleeps until new input or a short timeout and checks its condition again,
 * while DrainMessagesFindingQuit only removes messages. Both report trouble with ADD_FAILURE,
 * which marks the test as failed but lets them return.
 */
#include "testing/message_pump.h"

#include "gtest/gtest.h"

namespace kinly {
namespace test_support {

bool PumpMessagesUntil(const std::function<bool()>& done, DWORD hang_guard_ms) {
  constexpr DWORD kPollMs = 50;
  const ULONGLONG deadline = GetTickCount64() + hang_guard_ms;
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        ADD_FAILURE() << "WM_QUIT arrived before the condition held";
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) return true;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      ADD_FAILURE() << "the condition did not hold within the hang guard of " << hang_guard_ms
                    << " ms";
      return false;
    }
    const ULONGLONG left = deadline - now;
    // The timeout is capped because another thread can make the condition true without posting a
    // message here. With 20 ms left before the deadline, the wait is 20 ms, not 50.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, left < kPollMs ? static_cast<DWORD>(left) : kPollMs,
                              QS_ALLINPUT);
  }
  return true;
}

std::optional<WPARAM> DrainMessagesFindingQuit() {
  constexpr int kMostMessages = 100000;
  std::optional<WPARAM> quit;
  MSG message;
  for (int count = 0; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++count) {
    if (count == kMostMessages) {
      ADD_FAILURE() << "the message queue did not empty after " << kMostMessages << " messages";
      break;
    }
    if (message.message == WM_QUIT) quit = message.wParam;
  }
  return quit;
}

}  // namespace test_support
}  // namespace kinly
