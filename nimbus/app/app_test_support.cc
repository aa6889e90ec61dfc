#include "nimbus/app/app_test_support.h"

#include "nimbus/app/runtime/no_destructor.h"
#include "nimbus/app/runtime/platform.h"

namespace nimbus {
namespace test_support {
namespace {

// The folder ScopedAppDataFolder hands to the platform seam.
platform::NativeString& RoutedFolder() {
  static NoDestructor<platform::NativeString> folder;
  return *folder;
}

int32_t RoutedLocalAppDataFolder(platform::NativeString* path) {
  *path = RoutedFolder();
  return 0;
}

}  // namespace

ScopedAppDataFolder::ScopedAppDataFolder() {
  RoutedFolder() = folder_.path().native();
  platform::SetLocalAppDataFolderForTesting(&RoutedLocalAppDataFolder);
}

ScopedAppDataFolder::~ScopedAppDataFolder() {
  platform::SetLocalAppDataFolderForTesting(nullptr);
}

}  // namespace test_support
}  // namespace nimbus
