// A small Flutter host that registers brio_helper_plugin.dll the way a host's
// plugin registrant would: it links the DLL at load time and calls its export
// with the registrar the engine gives for the plugin's name.
//
// Built twice from this file: brio_test_host_manifest.exe carries a manifest
// that declares Windows 10 support, brio_test_host_bare.exe carries none, so
// the system reports a different version to each.
//
// The host opens a hidden top-level window, creates a view controller for the
// data/ folder beside the executable, registers the plugin, shows the window
// after the first frame (when the engine starts the script of
// FLUTTER_STANDIN_SCRIPT) and runs the message loop until the window closes.
// Exit code 0 after a normal close, 1 when the window or view is missing.
//
// Arguments (optional, for registration cases):
//   --register-twice   call the export a second time with the same registrar
//   --null-registrar   call the export with a null registrar instead

#include <windows.h>

#include <string>

#include "base/command_line.h"
#include "brio_helper/brio_helper_plugin_c_api.h"
#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "testing/view_host.h"

namespace {

constexpr char kPluginName[] = "BrioHelperPlugin";

enum class Registration { kOnce, kTwice, kNullRegistrar };

Registration RegistrationFromCommandLine() {
  Registration registration = Registration::kOnce;
  for (const std::string& argument : kinly::CommandLineArgumentsUtf8()) {
    if (argument == "--register-twice") registration = Registration::kTwice;
    if (argument == "--null-registrar") registration = Registration::kNullRegistrar;
  }
  return registration;
}

void RegisterPlugin(flutter::FlutterEngine* engine, Registration registration) {
  if (registration == Registration::kNullRegistrar) {
    BrioHelperPluginCApiRegisterWithRegistrar(nullptr);
    return;
  }
  FlutterDesktopPluginRegistrarRef registrar = engine->GetRegistrarForPlugin(kPluginName);
  BrioHelperPluginCApiRegisterWithRegistrar(registrar);
  if (registration == Registration::kTwice) BrioHelperPluginCApiRegisterWithRegistrar(registrar);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const Registration registration = RegistrationFromCommandLine();
  kinly::test_support::ViewHost host;
  if (!host.Open({L"BrioHelperTestHost", L"brio helper test host", 400, 300},
                 flutter::DartProject(L"data"))) {
    return 1;
  }
  RegisterPlugin(host.engine(), registration);
  host.RunUntilClosed();
  return 0;
}
