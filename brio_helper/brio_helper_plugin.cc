/*
 * Joins the registrar's messenger to a plugin object. Registration installs a handler on the
 * channel, and each call then passes through it to HandleMethodCall, which answers before it
 * returns. The object's thread checker is its only state, consulted on each call and on
 * destruction.
 */
#include "brio_helper/brio_helper_plugin.h"

#include <string>
#include <utility>

#include "brio_helper/platform_version.h"
#include "flutter/method_channel.h"
#include "flutter/standard_method_codec.h"

namespace brio_helper {

void BrioHelperPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  if (registrar == nullptr) return;
  // The channel object is only needed to install the handler: the handler
  // stays with the messenger under the channel name.
  auto channel = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
      registrar->messenger(), kChannelName, &flutter::StandardMethodCodec::GetInstance());

  auto plugin = std::make_unique<BrioHelperPlugin>();
  // Taken before the move into AddPlugin, which leaves `plugin` null. The move hands over
  // ownership but does not relocate the object, so the handler's pointer still names the same
  // plugin.
  BrioHelperPlugin* const plugin_pointer = plugin.get();
  channel->SetMethodCallHandler(
      [plugin_pointer](const flutter::MethodCall<flutter::EncodableValue>& call,
                       std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
        plugin_pointer->HandleMethodCall(call, std::move(result));
      });
  registrar->AddPlugin(std::move(plugin));
}

BrioHelperPlugin::~BrioHelperPlugin() { KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_); }

void BrioHelperPlugin::HandleMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (call.method_name() == kGetPlatformVersionMethod) {
    result->Success(flutter::EncodableValue(PlatformVersionText()));
  } else {
    result->NotImplemented();
  }
}

}  // namespace brio_helper
