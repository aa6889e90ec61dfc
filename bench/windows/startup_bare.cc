// The baseline of the start-up benchmark (bench/windows/startup-wine): a Win32
// program that opens the same top-level window and stand-in Flutter view as
// kinly.exe, from the same data/ folder, and runs the same message loop, but
// registers no plugin. Flags add kinly.exe's start-up steps one at a time, so
// that the difference between the variants shows where the time goes:
//
//   --com               initialise COM (apartment-threaded), as kinly.exe does
//   --load-plugins      load kinly.exe's plugin DLLs (LoadLibraryW, in the
//                       registrant's order) before the window is opened
//   --register-plugins  also call each DLL's registration function with its
//                       registrar once the view exists (implies --load-plugins)
//   --load-empty-dlls   load as many DLLs that hold nothing (startup_empty_N.dll)
//                       instead: the loader's own cost for that many DLLs
//   --stages            print one line per start-up stage on standard output:
//                       "stage <name> <ms>", milliseconds since the process was
//                       created (GetProcessTimes), the first frame included
//
// The first frame is signalled as in kinly.exe: the engine starts the
// scripted Dart side (FLUTTER_STANDIN_SCRIPT) once a frame has been presented,
// and the next-frame callback shows the window.

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"
#include "runner/win32_window.h"

namespace {

struct PluginDll {
  const wchar_t* file;
  const char* registrar;
  const char* function;
};

// kinly.exe's plugin DLLs, in the registrant's order (made by CMake from the
// plugin table).
const PluginDll kPluginDlls[] = {
#include "startup_plugin_dlls.inc"
};

// DLLs that hold nothing, as many as kinly.exe's plugin DLLs.
const wchar_t* const kEmptyDlls[] = {
#include "startup_empty_dlls.inc"
};

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef registrar);

uint64_t FileTimeTicks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Prints "stage <name> <ms since process creation>" when enabled.
class Stages {
 public:
  explicit Stages(bool enabled) : enabled_(enabled) {
    FILETIME exit_time, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created_, &exit_time, &kernel, &user)) {
      enabled_ = false;
    }
  }
  void Mark(const char* name) const {
    if (!enabled_) return;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const double ms = static_cast<double>(FileTimeTicks(now) - FileTimeTicks(created_)) / 1e4;
    std::printf("stage %s %.1f\n", name, ms);
    std::fflush(stdout);
  }

 private:
  bool enabled_;
  FILETIME created_{};
};

// The top-level window with the Flutter view, as kinly.exe's, with the
// plugins' registration left to the flags.
class BareWindow : public Win32Window {
 public:
  BareWindow(const flutter::DartProject& project, const std::vector<HMODULE>& plugins,
             const Stages& stages)
      : project_(project), plugins_(plugins), stages_(stages) {}
  ~BareWindow() override { controller_.reset(); }

 protected:
  bool OnWindowCreated() override {
    if (!Win32Window::OnWindowCreated()) return false;
    const RECT frame = ClientArea();
    controller_ = std::make_unique<flutter::FlutterViewController>(
        frame.right - frame.left, frame.bottom - frame.top, project_);
    if (!controller_->engine() || !controller_->view()) return false;
    stages_.Mark("view-created");
    for (size_t i = 0; i < plugins_.size(); ++i) {
      auto function = reinterpret_cast<RegisterFunction>(
          reinterpret_cast<void*>(GetProcAddress(plugins_[i], kPluginDlls[i].function)));
      if (function == nullptr) return false;
      function(controller_->engine()->GetRegistrarForPlugin(kPluginDlls[i].registrar));
    }
    if (!plugins_.empty()) stages_.Mark("plugins-registered");
    AttachContent(controller_->view()->GetNativeWindow());
    controller_->engine()->SetNextFrameCallback([this]() {
      stages_.Mark("first-frame");
      MakeVisible();
    });
    controller_->ForceRedraw();
    return true;
  }

  void OnWindowDestroyed() override {
    controller_.reset();
    Win32Window::OnWindowDestroyed();
  }

  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                              LPARAM lparam) override {
    if (controller_) {
      if (auto result = controller_->HandleTopLevelWindowProc(window, message, wparam, lparam)) {
        return *result;
      }
    }
    return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
  }

 private:
  flutter::DartProject project_;
  const std::vector<HMODULE>& plugins_;
  const Stages& stages_;
  std::unique_ptr<flutter::FlutterViewController> controller_;
};

}  // namespace

int APIENTRY wWinMain(_In_ HINSTANCE instance, _In_opt_ HINSTANCE prev, _In_ wchar_t* command_line,
                      _In_ int show_command) {
  bool com = false, load = false, do_register = false, load_empty = false, stages_on = false;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    const std::wstring flag = argv[i];
    if (flag == L"--com") {
      com = true;
    } else if (flag == L"--load-plugins") {
      load = true;
    } else if (flag == L"--register-plugins") {
      load = do_register = true;
    } else if (flag == L"--load-empty-dlls") {
      load_empty = true;
    } else if (flag == L"--stages") {
      stages_on = true;
    } else {
      std::fprintf(stderr, "startup_bare: unknown flag\n");
      return 2;
    }
  }
  LocalFree(argv);
  const Stages stages(stages_on);
  stages.Mark("main");

  if (com) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    stages.Mark("com");
  }
  std::vector<HMODULE> loaded;
  if (load) {
    for (const PluginDll& dll : kPluginDlls) {
      HMODULE module = LoadLibraryW(dll.file);
      if (module == nullptr) {
        std::fprintf(stderr, "startup_bare: cannot load a plugin DLL\n");
        return 1;
      }
      loaded.push_back(module);
    }
    stages.Mark("plugins-loaded");
  }
  if (load_empty) {
    for (const wchar_t* file : kEmptyDlls) {
      if (LoadLibraryW(file) == nullptr) {
        std::fprintf(stderr, "startup_bare: cannot load an empty DLL\n");
        return 1;
      }
    }
    stages.Mark("empty-dlls-loaded");
  }
  const std::vector<HMODULE> to_register = do_register ? loaded : std::vector<HMODULE>();

  int exit_code = 0;
  {
    flutter::DartProject project(L"data");
    BareWindow window(project, to_register, stages);
    if (!window.Open(L"kinly", {10, 10}, {1280, 720})) {
      exit_code = 1;
    } else {
      stages.Mark("window-open");
      window.SetQuitWhenClosed(true);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  if (com) CoUninitialize();
  return exit_code;
}
