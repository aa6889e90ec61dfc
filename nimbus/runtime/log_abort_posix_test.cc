// The default callback ends the process after an assert-level message.
#include <unistd.h>

#include <cstdio>

#include "gtest/gtest.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

TEST(LogAbortDeathTest, DefaultCallbackAbortsAfterWritingTheAssertion) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        // Death tests match standard error: standard output goes there.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        LogSetCallback(nullptr, nullptr);
        LogAssert("app != nullptr");
        std::fprintf(stderr, "continued\n");
      },
      "ASSERT: app != nullptr");
}

}  // namespace
}  // namespace nimbus
