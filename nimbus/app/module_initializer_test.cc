/*
 * Drives ModuleInitializer with small functions that note their calls in the context object, then
 * compares the recorded names, the future's state and the captured assertions. Each initializer
 * runs its sequence at most once, so a test that needs another run creates a new one. The
 * identifier test at the end depends on the exact values of a process-wide counter and therefore
 * on the order of its calls.
 */
#include "nimbus/app/module_initializer.h"

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records the calls of the initialisation functions through the context.
struct Calls {
  std::vector<std::string> names;
  App* app_seen = nullptr;
};

// Number and result are template arguments, so that each combination is a plain function that fits
// InitializerFn; what varies at run time travels through the context, which must point to a Calls.
template <int kNumber, InitResult kResult>
InitResult Step(App* app, void* context) {
  auto* calls = static_cast<Calls*>(context);
  calls->names.push_back("step" + std::to_string(kNumber));
  calls->app_seen = app;
  return kResult;
}

class ModuleInitializerTest : public ::testing::Test {
 protected:
  // The initializer passes the app through and never dereferences it, so
  // the tests hand it the address of a placeholder object.
  int placeholder_ = 0;
  App* const app_ = reinterpret_cast<App*>(&placeholder_);
  Calls calls_;
  test_support::TestLogCapture log_;
};

TEST_F(ModuleInitializerTest, AllStepsSucceedOnceAndLaterCallsReturnTheSameFuture) {
  ModuleInitializer initializer;
  EXPECT_EQ(initializer.LastInitializeResult().status(), kFutureStatusInvalid);

  const ModuleInitializer::InitializerFn steps[] = {&Step<1, kInitResultSuccess>,
                                                    &Step<2, kInitResultSuccess>,
                                                    &Step<3, kInitResultSuccess>};
  Future first = initializer.Initialize(app_, &calls_, steps, 3);
  EXPECT_THAT(calls_.names, ElementsAre("step1", "step2", "step3"));
  EXPECT_EQ(calls_.app_seen, app_);
  EXPECT_EQ(first.status(), kFutureStatusComplete);
  EXPECT_EQ(first.error(), 0);
  EXPECT_STREQ(first.error_message(), "");

  Future second = initializer.Initialize(app_, &calls_, steps, 3);
  // A different function through the other overload: step4 must not appear, since both overloads
  // share the guard in RunInitializers.
  Future single = initializer.Initialize(app_, &calls_, &Step<4, kInitResultSuccess>);
  EXPECT_THAT(calls_.names, ElementsAre("step1", "step2", "step3"));
  // Rules out that the comparisons below hold merely because all the futures are empty.
  EXPECT_NE(first.id(), kInvalidFutureHandleId);
  EXPECT_EQ(second.id(), first.id());
  EXPECT_EQ(single.id(), first.id());
  EXPECT_EQ(initializer.LastInitializeResult().id(), first.id());
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(ModuleInitializerTest, AFailingStepStopsTheSequenceAndLeavesTheFuturePending) {
  struct Case {
    const char* what;
    ModuleInitializer::InitializerFn failing_step;
    std::vector<std::string> asserts;
  };
  const Case cases[] = {
      {"failure 2", &Step<2, static_cast<InitResult>(2)>, {}},
      {"missing dependency", &Step<2, kInitResultFailedMissingDependency>,
       {"init_result != kInitResultFailedMissingDependency"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_ = Calls();
    log_.Clear();
    // A new one for each case, because a stopped initializer would not run anything again.
    ModuleInitializer initializer;
    const ModuleInitializer::InitializerFn steps[] = {&Step<1, kInitResultSuccess>,
                                                      c.failing_step,
                                                      &Step<3, kInitResultSuccess>};
    Future future = initializer.Initialize(app_, &calls_, steps, 3);
    EXPECT_THAT(calls_.names, ElementsAre("step1", "step2"));
    EXPECT_EQ(future.status(), kFutureStatusPending);
    EXPECT_EQ(log_.Asserts(), c.asserts);

    // Nothing resumes the sequence.
    Future again = initializer.Initialize(app_, &calls_, steps, 3);
    EXPECT_THAT(calls_.names, ElementsAre("step1", "step2"));
    EXPECT_EQ(again.status(), kFutureStatusPending);
  }
}

// A step that looks at the initialisation while it runs: it gets a future of
// its own that completes together with the initialisation.
struct Observer {
  ModuleInitializer* initializer;
  Future seen;
  int runs = 0;
  // Starts at a value other than the expected 0, so that 0 proves the callback stored it.
  int error = -5;
};

InitResult Observe(App*, void* context) {
  auto* observer = static_cast<Observer*>(context);
  // Initialize is still in its loop here, so this future is pending and the callback waits until
  // the future is completed.
  observer->seen = observer->initializer->LastInitializeResult();
  // The lambda keeps only the pointer, so the observer must live until the future completes; the
  // test's observer does, as completion happens inside Initialize.
  observer->seen.OnCompletion([observer](const Future& done) {
    ++observer->runs;
    observer->error = done.error();
  });
  return kInitResultSuccess;
}

TEST_F(ModuleInitializerTest, FutureSeenDuringInitializationCompletesWithIt) {
  ModuleInitializer initializer;
  Observer observer{&initializer, Future()};
  Future future = initializer.Initialize(app_, &observer, &Observe);
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(observer.runs, 1);
  EXPECT_EQ(observer.error, 0);
  EXPECT_EQ(observer.seen.status(), kFutureStatusComplete);
  EXPECT_NE(observer.seen.id(), future.id());
  EXPECT_THAT(log_.Asserts(), IsEmpty());
}

TEST_F(ModuleInitializerTest, NullArgumentsAreAssertedWithoutRunningAnything) {
  ModuleInitializer initializer;
  // The typed variable selects the array overload; with a count of 2, the null check has to come
  // before any entry is read.
  const ModuleInitializer::InitializerFn* no_steps = nullptr;
  EXPECT_EQ(initializer.Initialize(app_, &calls_, no_steps, 2).status(), kFutureStatusInvalid);
  EXPECT_EQ(initializer.Initialize(app_, &calls_, ModuleInitializer::InitializerFn()).status(),
            kFutureStatusInvalid);
  EXPECT_THAT(log_.Asserts(), ElementsAre("init_fns != nullptr", "init_fn != nullptr"));

  log_.Clear();
  // The rejected calls returned before a future was allocated, so the same initializer can still
  // do its one run. A null app is asserted too but does not stop the step.
  Future future = initializer.Initialize(nullptr, &calls_, &Step<1, kInitResultSuccess>);
  EXPECT_THAT(log_.Asserts(), ElementsAre("app != nullptr"));
  EXPECT_EQ(calls_.app_seen, nullptr);
  EXPECT_EQ(future.status(), kFutureStatusComplete);
}

TEST(MakeApiIdentifierTest, FormatsPrefixAddressAndCounter) {
  // The only test of this process that calls it, so the counter starts at 0.
  int object = 0;
  // Each call takes the next number, so a call added before or between these shifts the suffixes
  // expected after it.
  const std::string first = MakeApiIdentifier("module", &object);
  const std::string second = MakeApiIdentifier("module", &object);
  char address[32];
  std::snprintf(address, sizeof(address), "%016llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&object)));
  EXPECT_EQ(first, std::string("module0x") + address + "_0");
  EXPECT_EQ(second, std::string("module0x") + address + "_1");
  EXPECT_TRUE(std::regex_match(first, std::regex("module0x[0-9a-f]{16}_0")));
  EXPECT_EQ(MakeApiIdentifier("", nullptr), "0x0000000000000000_2");
  // 0xABCDEF has six digits and gets ten leading zeros; the null prefix prints nothing.
  EXPECT_EQ(MakeApiIdentifier(nullptr, reinterpret_cast<const void*>(0xABCDEF)),
            "0x0000000000abcdef_3");
}

}  // namespace
}  // namespace nimbus
