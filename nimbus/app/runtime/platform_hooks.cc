// Routes the replaceable platform call to a test replacement or the system.
#include <atomic>

#include "nimbus/app/runtime/platform.h"
#include "nimbus/app/runtime/platform_system.h"

namespace nimbus {
namespace platform {
namespace {

std::atomic<LocalAppDataFolderFn> g_local_app_data_folder{nullptr};

}  // namespace

int32_t LocalAppDataFolder(NativeString* path) {
  LocalAppDataFolderFn fn = g_local_app_data_folder.load(std::memory_order_acquire);
  return fn ? fn(path) : system::LocalAppDataFolder(path);
}

void DebuggerOutput(const char* text) { system::DebuggerOutput(text); }

LocalAppDataFolderFn SetLocalAppDataFolderForTesting(LocalAppDataFolderFn fn) {
  return g_local_app_data_folder.exchange(fn, std::memory_order_acq_rel);
}

}  // namespace platform
}  // namespace nimbus
