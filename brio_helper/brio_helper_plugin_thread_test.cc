// The plugin answers only on the thread that made it: a call from another
// thread ends the process at the plugin's own check. Windows only, like the
// plugin; the build's thread checks must be on (see base/thread_checker.h).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "base/thread_checker.h"
#include "brio_helper/brio_helper_plugin.h"
#include "flutter/method_call.h"
#include "flutter/method_result_functions.h"

namespace brio_helper {
namespace {

// A result that keeps the text of a success answer.
std::unique_ptr<flutter::MethodResult<>> KeepSuccess(std::string* text) {
  return std::make_unique<flutter::MethodResultFunctions<>>(
      [text](const flutter::EncodableValue* value) {
        if (value != nullptr) *text = std::get<std::string>(*value);
      },
      nullptr, nullptr);
}

TEST(BrioHelperPluginDeathTest, CallFromAnotherThreadAborts) {
  if (!KINLY_DCHECK_IS_ON()) GTEST_SKIP() << "thread checks are off in this build";
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  BrioHelperPlugin plugin;
  const flutter::MethodCall<> call(kGetPlatformVersionMethod, nullptr);
  std::string version;
  EXPECT_DEATH(std::thread([&] { plugin.HandleMethodCall(call, KeepSuccess(&version)); }).join(),
               "brio_helper_plugin\\.cc:.*: called on thread .*, but the object belongs to thread");
  // On its own thread the same call is answered.
  plugin.HandleMethodCall(call, KeepSuccess(&version));
  EXPECT_EQ(version.rfind("Windows ", 0), 0u) << version;
}

}  // namespace
}  // namespace brio_helper
