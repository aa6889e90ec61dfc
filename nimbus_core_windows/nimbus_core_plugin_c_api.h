// Registration entry point of the Nimbus core bridge plugin.
//
// The bridge is built into the host executable, which also exports this
// function, so that it can be registered like any separately shipped plugin:
// the host's plugin registrant calls it with the registrar named
// "NimbusCorePluginCApi".

#ifndef NIMBUS_CORE_WINDOWS_NIMBUS_CORE_PLUGIN_C_API_H_
#define NIMBUS_CORE_WINDOWS_NIMBUS_CORE_PLUGIN_C_API_H_

#ifdef _WIN32
#include "flutter/flutter_windows.h"
// Exported from the module that carries the definition (the host executable).
#define NIMBUS_CORE_PLUGIN_EXPORT __declspec(dllexport)
#else
// Native builds of the portable bridge code see only the opaque handle type.
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
#define NIMBUS_CORE_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Installs the bridge's channel handlers on the messenger of `registrar` and
// hands the plugin object to the registrar, which owns it until the engine
// drops the registrar. `registrar` is used as given. Platform thread only.
NIMBUS_CORE_PLUGIN_EXPORT void NimbusCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // NIMBUS_CORE_WINDOWS_NIMBUS_CORE_PLUGIN_C_API_H_
