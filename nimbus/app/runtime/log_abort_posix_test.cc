// The default callback ends the process after an assert-level message.
#include <cstdio>

#include "gtest/gtest.h"
#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/platform.h"

namespace nimbus {
namespace {

// Death tests match standard error; the debugger line is echoed there.
void DebuggerToStderr(const char* text) { std::fprintf(stderr, "[debugger] %s\n", text); }

TEST(LogAbortDeathTest, DefaultCallbackAbortsAfterWritingTheAssertion) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        platform::SetDebuggerOutputForTesting(&DebuggerToStderr);
        LogSetCallback(nullptr, nullptr);
        LogAssert("app != nullptr");
        std::fprintf(stderr, "continued\n");
      },
      "\\[debugger\\] ASSERT: app != nullptr");
}

}  // namespace
}  // namespace nimbus
