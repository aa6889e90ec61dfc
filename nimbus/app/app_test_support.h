#ifndef NIMBUS_APP_APP_TEST_SUPPORT_H_
#define NIMBUS_APP_APP_TEST_SUPPORT_H_

// Helpers for the app model's tests: a private application-data folder.
// Temporary folders and file utilities are in testing/temp_dir.h, log
// capture in nimbus/runtime/log_capture_test_support.h.

#include <cstdint>
#include <filesystem>

#include "nimbus/runtime/file_system.h"
#include "testing/temp_dir.h"

namespace nimbus {
namespace test_support {

// A fresh temporary directory that stands in for the user's local
// application-data folder, and the file system that answers it: hand the
// object to the code under test (App::Create, HeartbeatStorage,
// HeartbeatController, NimbusCorePlugin) wherever a `FileSystem` is taken.
// Every other call goes to `target` (the operating system's by default),
// which must outlive the object. The directory and what the code wrote into
// it are removed when the object is destroyed.
//
// Several may exist at once; each answers only its own folder. The folder
// may be asked for from any thread.
class ScopedAppDataFolder : public FileSystemWrapper {
 public:
  explicit ScopedAppDataFolder(FileSystem& target = FileSystem::Default());

  const std::filesystem::path& path() const { return folder_.path(); }

  int32_t LocalAppDataFolder(NativeString* path) override;

 private:
  kinly::test_support::TempDir folder_;
};

}  // namespace test_support
}  // namespace nimbus

#endif  // NIMBUS_APP_APP_TEST_SUPPORT_H_
