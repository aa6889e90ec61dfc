/*
 * Points the application-data query at the object's own temporary directory, answering 0 each
 * time, so files land there.
 */
#include "nimbus/app/app_test_support.h"

namespace nimbus {
namespace test_support {

ScopedAppDataFolder::ScopedAppDataFolder(FileSystem& target) : FileSystemWrapper(target) {}

int32_t ScopedAppDataFolder::LocalAppDataFolder(NativeString* path) {
  *path = folder_.path().native();
  return 0;
}

}  // namespace test_support
}  // namespace nimbus
