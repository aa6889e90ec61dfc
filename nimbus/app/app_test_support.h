#ifndef NIMBUS_APP_APP_TEST_SUPPORT_H_
#define NIMBUS_APP_APP_TEST_SUPPORT_H_

// Helpers for the app model's tests: a private application-data folder.
// Temporary folders and file utilities are in testing/temp_dir.h, log
// capture in nimbus/app/runtime/log_capture_test_support.h.

#include <filesystem>

#include "testing/temp_dir.h"

namespace nimbus {
namespace test_support {

// Routes the platform's local application-data folder to a fresh temporary
// directory for the object's lifetime. One at a time per process.
class ScopedAppDataFolder {
 public:
  ScopedAppDataFolder();
  ~ScopedAppDataFolder();

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  kinly::test_support::TempDir folder_;
};

}  // namespace test_support
}  // namespace nimbus

#endif  // NIMBUS_APP_APP_TEST_SUPPORT_H_
