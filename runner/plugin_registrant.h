// The plugin registrant: connects every native plugin of the application to
// the running engine.

#ifndef RUNNER_PLUGIN_REGISTRANT_H_
#define RUNNER_PLUGIN_REGISTRANT_H_

#include "flutter/plugin_registry.h"

// For each plugin of the application, in a fixed order, asks `registry` for the
// registrar of the plugin's name and calls the plugin's registration function
// with the handle as returned: one request per row of the plugin table
// (flutter/plugins/plugin_table.cmake) and one call per row that has a
// registration function (the registrar "SentryFlutterPlugin" is requested but
// nothing is registered with it). The functions come from plugin DLLs linked at
// load time, except the core bridge's, which is built into this executable.
// Platform thread only.
void RegisterAllPlugins(flutter::PluginRegistry* registry);

#endif  // RUNNER_PLUGIN_REGISTRANT_H_
