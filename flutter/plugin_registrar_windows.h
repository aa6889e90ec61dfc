// PluginRegistrarWindows: the registrar object plugins get on Windows; adds
// the engine's view to PluginRegistrar.
//
// Get it with
//   PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(handle)

#ifndef FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_

#include <memory>

#include "flutter/flutter_view.h"
#include "flutter/flutter_windows.h"
#include "flutter/plugin_registrar.h"

namespace flutter {

class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar)
      : PluginRegistrar(registrar) {
    FlutterDesktopViewRef view = FlutterDesktopPluginRegistrarGetView(registrar);
    if (view) view_ = std::make_unique<FlutterView>(view);
  }

  // The view the engine draws into, or null for a headless engine.
  FlutterView* GetView() { return view_.get(); }

 private:
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_
