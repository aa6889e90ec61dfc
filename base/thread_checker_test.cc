#include "base/thread_checker.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"

#if defined(_WIN32)
#include <cstdio>

// This test program exports the fatal-message reporter as kinly.exe does: a
// failed check must hand it the line, which it marks on standard error.
extern "C" __declspec(dllexport) void KinlyReportFatalMessage(const char* line) {
  std::fprintf(stderr, "reported to the program: %s\n", line);
  std::fflush(stderr);
}
#endif

namespace kinly {
namespace {

// What a failed check writes after the place of the check: the two thread
// ids as numbers, in the regular-expression syntax of this platform's death
// tests (POSIX extended on Linux, GoogleTest's own on Windows).
#if GTEST_USES_POSIX_RE
constexpr char kNumber[] = "[0-9]+";
#else
constexpr char kNumber[] = "\\d+";
#endif
std::string FailureAfterPlace() {
  return std::string(": called on thread ") + kNumber + ", but the object belongs to thread " +
         kNumber;
}

// Runs `body` on a new thread and waits for it to end.
void RunOnNewThread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// Runs `body` here or on a new thread.
void RunHereOrOnNewThread(bool on_new_thread, const std::function<void()>& body) {
  if (on_new_thread) {
    RunOnNewThread(body);
  } else {
    body();
  }
}

// The checker belongs to the thread that made it, whichever thread that is,
// and to no other.
TEST(ThreadCheckerTest, BelongsToTheThreadThatMadeIt) {
  struct Case {
    const char* name;
    bool made_on_new_thread;
    bool checked_on_new_thread;
    bool checked_on_maker;  // checked on the thread that made it, before it ends
    bool valid;
  };
  const Case cases[] = {
      {"made and checked here", false, false, true, true},
      {"made here, checked on another thread", false, true, false, false},
      {"made on another thread, checked here", true, false, false, false},
      {"made and checked on another thread", true, false, true, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ThreadChecker> checker;
    bool valid = !c.valid;
    RunHereOrOnNewThread(c.made_on_new_thread, [&] {
      checker = std::make_unique<ThreadChecker>();
      if (c.checked_on_maker) valid = checker->CalledOnValidThread();
    });
    if (!c.checked_on_maker) {
      RunHereOrOnNewThread(c.checked_on_new_thread, [&] { valid = checker->CalledOnValidThread(); });
    }
    EXPECT_EQ(valid, c.valid) << c.name;
  }
}

TEST(ThreadCheckerTest, ThreadIdsTellLiveThreadsApart) {
  const uint64_t here = CurrentThreadId();
  EXPECT_EQ(CurrentThreadId(), here);
  uint64_t there = here;
  RunOnNewThread([&] { there = CurrentThreadId(); });
  EXPECT_NE(there, here);
}

// The check aborts on another thread, naming the place it was called from and
// both threads; on the owning thread it lets the caller go on.
TEST(ThreadCheckerDeathTest, CheckOnAnotherThreadAbortsWithTheCallersFileAndLine) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  ThreadChecker checker;
  EXPECT_DEATH(RunOnNewThread([&] { checker.CheckCalledOnValidThread("some/dir/widget.cc", 42); }),
               "some/dir/widget\\.cc:42" + FailureAfterPlace());
  EXPECT_EXIT(
      {
        ThreadChecker own;
        own.CheckCalledOnValidThread("some/dir/widget.cc", 43);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// With checks on, the macro is the check at the place it is written; with
// checks off, it does nothing on any thread.
#if defined(_WIN32)
TEST(ThreadCheckerDeathTest, AFailedCheckReachesTheProgramsReporter) {
  ThreadChecker checker;
  EXPECT_DEATH(RunOnNewThread([&] { checker.CheckCalledOnValidThread("some/dir/widget.cc", 7); }),
               "reported to the program: some/dir/widget.cc:7" + FailureAfterPlace());
}
#endif

TEST(ThreadCheckerDeathTest, MacroChecksOnlyWhenChecksAreOn) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  ThreadChecker checker;
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(checker);
#if KINLY_DCHECK_IS_ON()
  const int line = __LINE__ + 1;
  EXPECT_DEATH(RunOnNewThread([&] { KINLY_DCHECK_CALLED_ON_VALID_THREAD(checker); }),
               "thread_checker_test\\.cc:" + std::to_string(line) + FailureAfterPlace());
#else
  bool went_on = false;
  RunOnNewThread([&] {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(checker);
    went_on = true;
  });
  EXPECT_TRUE(went_on);
#endif
}

}  // namespace
}  // namespace kinly
