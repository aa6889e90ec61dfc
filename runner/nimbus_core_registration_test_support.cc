// A test definition of the core bridge's registration function, for test
// programs that link the plugin registrant without the bridge. It records the
// call the way the stand-in plugin libraries do (an entry
// "NimbusCorePluginCApi@<registrar handle in hex>" in the registration record,
// flutter/plugins/registration_record.h), so a test sees every registration
// in one ordered record.

#include "flutter/plugins/registration_record.h"
#include "nimbus_core_windows/nimbus_core_plugin_c_api.h"

void NimbusCorePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  flutter_standin::AppendRegistration("NimbusCorePluginCApi", registrar);
}
