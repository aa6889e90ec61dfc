#ifndef NIMBUS_APP_APP_TEST_SUPPORT_H_
#define NIMBUS_APP_APP_TEST_SUPPORT_H_

// Helpers for the app model's tests: a private application-data folder and
// small file utilities. Log lines are captured with `TestLogCapture`.

#include <filesystem>
#include <string>

namespace nimbus {
namespace app_test {

// A fresh, empty temporary directory, removed (with its content) by the
// destructor.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();

  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path in UTF-8 with "/" separators and a trailing "/".
  std::string utf8_with_slash() const;

 private:
  std::filesystem::path path_;
};

// Routes the platform's local application-data folder to a fresh temporary
// directory for the object's lifetime. One at a time per process.
class ScopedAppDataFolder {
 public:
  ScopedAppDataFolder();
  ~ScopedAppDataFolder();

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempDirectory folder_;
};

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace app_test
}  // namespace nimbus

#endif  // NIMBUS_APP_APP_TEST_SUPPORT_H_
