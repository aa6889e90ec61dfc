#include "flutter/engine/dpi.h"

#include "flutter/engine/win32_util.h"

namespace flutter_standin {
namespace {

// GetDpiForMonitor lives in shcore.dll, Windows 8.1 and later; it is looked up
// at run time so that the engine also loads on older systems.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

struct ShcoreLibrary {
  ScopedLibrary library{LoadLibraryW(L"shcore.dll")};
  GetDpiForMonitorFunction get_dpi_for_monitor =
      library ? reinterpret_cast<GetDpiForMonitorFunction>(
                    reinterpret_cast<void*>(GetProcAddress(library.get(), "GetDpiForMonitor")))
              : nullptr;
};

}  // namespace

UINT MonitorDpi(HMONITOR monitor) {
  static const ShcoreLibrary shcore;  // thread-safe initialisation, kept for the process
  if (!monitor || !shcore.get_dpi_for_monitor) return kDefaultDpi;
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (FAILED(shcore.get_dpi_for_monitor(monitor, kEffectiveDpi, &dpi_x, &dpi_y)) || dpi_x == 0) {
    return kDefaultDpi;
  }
  return dpi_x;
}

}  // namespace flutter_standin
