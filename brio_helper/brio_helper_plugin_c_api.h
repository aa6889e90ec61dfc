// The C interface of brio_helper_plugin.dll: its one export.
//
// A host's plugin registrant calls the registration function once, on the
// platform thread, with a registrar handle the engine gave it
// (FlutterDesktopEngineGetPluginRegistrar). The library carries its own copy of
// the client wrapper; nothing but the handle crosses the boundary.

#ifndef BRIO_HELPER_BRIO_HELPER_PLUGIN_C_API_H_
#define BRIO_HELPER_BRIO_HELPER_PLUGIN_C_API_H_

#include "flutter/flutter_windows.h"

#ifdef BRIO_HELPER_PLUGIN_IMPLEMENTATION
#define BRIO_HELPER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define BRIO_HELPER_PLUGIN_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opens the method channel "brio_helper" on `registrar`'s messenger and adds
// the plugin to the registrar, which owns it until the engine drops the
// registrar. `registrar` is borrowed; a null handle does nothing.
BRIO_HELPER_PLUGIN_EXPORT void BrioHelperPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BRIO_HELPER_BRIO_HELPER_PLUGIN_C_API_H_
