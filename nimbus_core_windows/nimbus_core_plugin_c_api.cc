// The host's exported registration function of the built-in core bridge.

#include "nimbus_core_windows/nimbus_core_plugin_c_api.h"

#include <memory>
#include <utility>

#include "flutter/plugin_registrar.h"
#include "flutter/plugin_registrar_windows.h"
#include "nimbus_core_windows/nimbus_core_plugin.h"

void NimbusCorePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // No exception may reach the host through this C boundary; the only ones
  // possible here come from running out of memory, which leaves the plugin
  // unregistered.
  try {
    flutter::PluginRegistrarWindows* windows_registrar =
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar);
    // A null handle, or one already taken by a registrar of another kind, has
    // no messenger to install on.
    if (windows_registrar == nullptr) return;
    nimbus_core_windows::NimbusCorePlugin::Register(
        windows_registrar->messenger(),
        [windows_registrar](std::unique_ptr<nimbus_core_windows::NimbusCorePlugin> plugin) {
          windows_registrar->AddPlugin(std::move(plugin));
        });
  } catch (...) {
  }
}
