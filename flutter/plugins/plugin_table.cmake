# The application's native plugins, in the order the host registers them: one
# row per registrar the host requests, "registrar name|registration function|
# where the function comes from". The last column is
#   a library name  a stand-in plugin DLL of that name, built from standin_plugin.cc;
#   built-in        defined in the host executable itself (the core bridge);
#   none            no native registration: the registrar is requested, nothing
#                   is registered with it.
# This table is the only list of the plugins: the DLLs, their declarations, the
# host's registrant, the tests' names and the start-up benchmark's list are
# made from it (rows read by kinly_plugin_row). Included at the top level.
set(kinly_plugin_table
  "AudioplayersWindowsPlugin|AudioplayersWindowsPluginRegisterWithRegistrar|audioplayers_windows_plugin"
  "AutoUpdaterWindowsPluginCApi|AutoUpdaterWindowsPluginCApiRegisterWithRegistrar|auto_updater_windows_plugin"
  "AwesomeNotificationsPluginCApi|AwesomeNotificationsPluginCApiRegisterWithRegistrar|awesome_notifications_plugin"
  "BackgroundPluginCApi|BackgroundPluginCApiRegisterWithRegistrar|background_plugin"
  "ConnectivityPlusWindowsPlugin|ConnectivityPlusWindowsPluginRegisterWithRegistrar|connectivity_plus_plugin"
  "DesktopWebviewWindowPlugin|DesktopWebviewWindowPluginRegisterWithRegistrar|desktop_webview_window_plugin"
  "FileSelectorWindows|FileSelectorWindowsRegisterWithRegistrar|file_selector_windows_plugin"
  "NimbusCorePluginCApi|NimbusCorePluginCApiRegisterWithRegistrar|built-in"
  "FlutterInappwebviewWindowsPluginCApi|FlutterInappwebviewWindowsPluginCApiRegisterWithRegistrar|flutter_inappwebview_windows_plugin"
  "FlutterSecureStorageWindowsPlugin|FlutterSecureStorageWindowsPluginRegisterWithRegistrar|flutter_secure_storage_windows_plugin"
  "FlutterWebRTCPlugin|FlutterWebRTCPluginRegisterWithRegistrar|flutter_webrtc_plugin"
  "InstallReferrerPluginCApi|InstallReferrerPluginCApiRegisterWithRegistrar|install_referrer_plugin"
  "IrondashEngineContextPluginCApi|IrondashEngineContextPluginCApiRegisterWithRegistrar|irondash_engine_context_plugin"
  "LocalAuthPlugin|LocalAuthPluginRegisterWithRegistrar|local_auth_windows_plugin"
  "PermissionHandlerWindowsPlugin|PermissionHandlerWindowsPluginRegisterWithRegistrar|permission_handler_windows_plugin"
  "RivePlugin|RivePluginRegisterWithRegistrar|rive_common_plugin"
  "ScreenRetrieverWindowsPluginCApi|ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar|screen_retriever_windows_plugin"
  "SentryFlutterPlugin||none"
  "SharePlusWindowsPluginCApi|SharePlusWindowsPluginCApiRegisterWithRegistrar|share_plus_plugin"
  "Sqlite3FlutterLibsPlugin|Sqlite3FlutterLibsPluginRegisterWithRegistrar|sqlcipher_flutter_libs_plugin"
  "SuperNativeExtensionsPluginCApi|SuperNativeExtensionsPluginCApiRegisterWithRegistrar|super_native_extensions_plugin"
  "UrlLauncherWindows|UrlLauncherWindowsRegisterWithRegistrar|url_launcher_windows_plugin"
  "WindowManagerPlugin|WindowManagerPluginRegisterWithRegistrar|window_manager_plugin"
  "WindowToFrontPlugin|WindowToFrontPluginRegisterWithRegistrar|window_to_front_plugin"
)

# Reads one row into the caller's <prefix>_REGISTRAR, <prefix>_FUNCTION (empty
# when the row registers nothing) and <prefix>_LIBRARY (the stand-in DLL's
# name; empty for a built-in or "none" row).
function(kinly_plugin_row row prefix)
  if(NOT row MATCHES "^([^|]+)\\|([^|]*)\\|([^|]+)$")
    message(FATAL_ERROR "plugin table: not registrar|function|library: '${row}'")
  endif()
  set(${prefix}_REGISTRAR "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${prefix}_FUNCTION "${CMAKE_MATCH_2}" PARENT_SCOPE)
  string(REGEX REPLACE "^(built-in|none)$" "" library "${CMAKE_MATCH_3}")
  set(${prefix}_LIBRARY "${library}" PARENT_SCOPE)
endfunction()
