#include "brio_helper/brio_helper_plugin_c_api.h"

#include "brio_helper/brio_helper_plugin.h"
#include "flutter/plugin_registrar.h"
#include "flutter/plugin_registrar_windows.h"

void BrioHelperPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // No exception may reach the host through this C boundary; the only one
  // possible here is running out of memory, which leaves the plugin
  // unregistered.
  try {
    // Null for a null handle; RegisterWithRegistrar then does nothing.
    brio_helper::BrioHelperPlugin::RegisterWithRegistrar(
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
  } catch (...) {
  }
}
