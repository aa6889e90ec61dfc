// The system implementations behind the replaceable calls of platform.h.
// Defined once per platform (platform_windows.cc, platform_posix.cc) and
// called only by platform_hooks.cc, which routes to a test replacement when
// one is installed.
#ifndef NIMBUS_APP_RUNTIME_PLATFORM_SYSTEM_H_
#define NIMBUS_APP_RUNTIME_PLATFORM_SYSTEM_H_

#include <cstdint>

#include "nimbus/app/runtime/platform.h"

namespace nimbus {
namespace platform {
namespace system {

int32_t LocalAppDataFolder(NativeString* path);
void DebuggerOutput(const char* text);

}  // namespace system
}  // namespace platform
}  // namespace nimbus

#endif  // NIMBUS_APP_RUNTIME_PLATFORM_SYSTEM_H_
