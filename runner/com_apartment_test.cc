#include "runner/com_apartment.h"

#include <windows.h>

#include <thread>

#include "gtest/gtest.h"

namespace kinly {
namespace {

// Each case runs on a thread of its own, which starts outside any apartment.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(ScopedComApartmentTest, HoldsAnApartmentForItsLifetime) {
  OnFreshThread([] {
    {
      ScopedComApartment outer;
      EXPECT_EQ(outer.result(), S_OK);
      {
        ScopedComApartment inner;
        EXPECT_EQ(inner.result(), S_FALSE);
      }
      // The inner one's end leaves the outer apartment in place: a thread in
      // a single-threaded apartment cannot join the multithreaded one.
      EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    }
    // Gone with the outer one: the thread is free to choose again.
    const HRESULT again = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, S_OK);
    if (SUCCEEDED(again)) ::CoUninitialize();
  });
}

TEST(ScopedComApartmentTest, LeavesAnotherApartmentAlone) {
  OnFreshThread([] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      ScopedComApartment refused;
      EXPECT_EQ(refused.result(), RPC_E_CHANGED_MODE);
    }
    // Still in the multithreaded apartment: asking for it again answers
    // S_FALSE (already initialized), not S_OK (a new one).
    const HRESULT still = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(still, S_FALSE);
    if (SUCCEEDED(still)) ::CoUninitialize();
    ::CoUninitialize();
  });
}

}  // namespace
}  // namespace kinly
