// The plugin registrant: connects every native plugin of the application to
// the running engine.

#ifndef RUNNER_PLUGIN_REGISTRANT_H_
#define RUNNER_PLUGIN_REGISTRANT_H_

#include "flutter/plugin_registry.h"

// For each plugin of the application, in a fixed order, asks `registry` for the
// registrar of the plugin's name and calls the plugin's registration function
// with the handle as returned. Asks for 24 registrars and makes 23 calls (the
// registrar "SentryFlutterPlugin" is requested but nothing is registered with
// it). Twenty-two of the functions come from plugin DLLs linked at load time;
// the core bridge's is built into this executable. Platform thread only.
void RegisterAllPlugins(flutter::PluginRegistry* registry);

#endif  // RUNNER_PLUGIN_REGISTRANT_H_
