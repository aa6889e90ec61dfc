// Monitor DPI as the system reports it.

#ifndef FLUTTER_ENGINE_DPI_H_
#define FLUTTER_ENGINE_DPI_H_

#include <windows.h>

namespace flutter_standin {

inline constexpr UINT kDefaultDpi = 96;

// The effective DPI of `monitor`; kDefaultDpi when the system cannot tell
// (no monitor, or a Windows without per-monitor DPI). Any thread.
UINT MonitorDpi(HMONITOR monitor);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_DPI_H_
