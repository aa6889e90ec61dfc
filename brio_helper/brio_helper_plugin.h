// BrioHelperPlugin: answers the Dart side's "getPlatformVersion" on the
// method channel "brio_helper" (standard method codec).
//
//   "getPlatformVersion"  success with the string PlatformVersionText()
//                         ("Windows 10+", "Windows 8", "Windows 7" or
//                         "Windows "); arguments are ignored
//   any other name        not implemented (names are compared exactly:
//                         letter case and blanks count)
//
// A message that is not a method call is answered not implemented by the
// client wrapper, after "Unable to construct method call from message on
// channel brio_helper" on standard error.
//
// Threads: registration and every call run on the platform thread; a plugin
// answers only on the thread that made it (checked, see
// base/thread_checker.h). The plugin keeps no other state.

#ifndef BRIO_HELPER_BRIO_HELPER_PLUGIN_H_
#define BRIO_HELPER_BRIO_HELPER_PLUGIN_H_

#include <memory>

#include "base/thread_checker.h"
#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_result.h"
#include "flutter/plugin.h"
#include "flutter/plugin_registrar_windows.h"

namespace brio_helper {

// The channel name and the one method the plugin answers.
inline constexpr char kChannelName[] = "brio_helper";
inline constexpr char kGetPlatformVersionMethod[] = "getPlatformVersion";

class BrioHelperPlugin : public flutter::Plugin {
 public:
  // Installs the "brio_helper" handler on `registrar`'s messenger and hands a
  // new plugin to `registrar`, which owns it from then on. The handler holds a
  // plain pointer to that plugin; the registrar drops both together when the
  // engine shuts down. Registering again replaces the handler and adds a
  // second plugin. Does nothing when `registrar` is null.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  BrioHelperPlugin() = default;
  ~BrioHelperPlugin() override;

  BrioHelperPlugin(const BrioHelperPlugin&) = delete;
  BrioHelperPlugin& operator=(const BrioHelperPlugin&) = delete;

  // Answers `call` through `result`, exactly once, before returning.
  void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

 private:
  kinly::ThreadChecker thread_checker_;
};

}  // namespace brio_helper

#endif  // BRIO_HELPER_BRIO_HELPER_PLUGIN_H_
