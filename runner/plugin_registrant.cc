/*
 * Walks a fixed list of plugins and, for each, asks the registry for a registrar by name and hands
 * the returned handle straight to that plugin's registration function. Nothing is kept between
 * plugins and no result is inspected, so a null handle is passed on like any other. The list makes
 * 24 requests and 23 registration calls, and its order has to match the plugin table, which the
 * registrant's test compares element by element.
 */
#include "runner/plugin_registrant.h"

#include "flutter/plugins/plugin_registration_functions.h"
#include "nimbus_core_windows/nimbus_core_plugin_c_api.h"

void RegisterAllPlugins(flutter::PluginRegistry* registry) {
  // The request is an argument of the call, so it is complete before the plugin's function starts,
  // and requests and registrations alternate down the list. The string is the function's name
  // without its "RegisterWithRegistrar" ending.
  AudioplayersWindowsPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("AudioplayersWindowsPlugin"));
  AutoUpdaterWindowsPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("AutoUpdaterWindowsPluginCApi"));
  AwesomeNotificationsPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("AwesomeNotificationsPluginCApi"));
  BackgroundPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("BackgroundPluginCApi"));
  ConnectivityPlusWindowsPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("ConnectivityPlusWindowsPlugin"));
  DesktopWebviewWindowPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("DesktopWebviewWindowPlugin"));
  FileSelectorWindowsRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("FileSelectorWindows"));
  // This is the one entry out of alphabetical order. Sorting it in among the others would change
  // the request order and break the match with the table.
  NimbusCorePluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("NimbusCorePluginCApi"));
  FlutterInappwebviewWindowsPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("FlutterInappwebviewWindowsPluginCApi"));
  FlutterSecureStorageWindowsPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("FlutterSecureStorageWindowsPlugin"));
  FlutterWebRTCPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("FlutterWebRTCPlugin"));
  InstallReferrerPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("InstallReferrerPluginCApi"));
  IrondashEngineContextPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("IrondashEngineContextPluginCApi"));
  LocalAuthPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("LocalAuthPlugin"));
  PermissionHandlerWindowsPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("PermissionHandlerWindowsPlugin"));
  RivePluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("RivePlugin"));
  ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("ScreenRetrieverWindowsPluginCApi"));
  // This plugin has no native registration; its registrar is still requested.
  registry->GetRegistrarForPlugin("SentryFlutterPlugin");
  // From here on a plugin's position among the registrations is one less than its position among
  // the requests: this is request 19 but registration 18.
  SharePlusWindowsPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("SharePlusWindowsPluginCApi"));
  Sqlite3FlutterLibsPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("Sqlite3FlutterLibsPlugin"));
  SuperNativeExtensionsPluginCApiRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("SuperNativeExtensionsPluginCApi"));
  UrlLauncherWindowsRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("UrlLauncherWindows"));
  WindowManagerPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("WindowManagerPlugin"));
  WindowToFrontPluginRegisterWithRegistrar(
      registry->GetRegistrarForPlugin("WindowToFrontPlugin"));
}
