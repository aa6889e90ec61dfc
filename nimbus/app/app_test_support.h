#ifndef NIMBUS_APP_APP_TEST_SUPPORT_H_
#define NIMBUS_APP_APP_TEST_SUPPORT_H_

// Helpers for the app model's tests: capturing log lines, a private
// application-data folder, and small file utilities.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/mutex.h"

namespace nimbus {
namespace app_test {

struct LogLine {
  LogLevel level;
  std::string message;

  bool operator==(const LogLine& other) const {
    return level == other.level && message == other.message;
  }
};
std::ostream& operator<<(std::ostream& out, const LogLine& line);

// Installs a log callback that records every shown line (and writes nothing),
// and sets the global level; the destructor restores the default callback
// and the earlier level. One at a time per process.
class LogCapture {
 public:
  explicit LogCapture(LogLevel level = kLogLevelVerbose);
  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Only the lines at or above `level`.
  std::vector<LogLine> lines_at_least(LogLevel level) const;
  void Clear();

 private:
  static void Record(LogLevel level, const char* message, void* data);

  mutable Mutex mutex_;
  std::vector<LogLine> lines_;
  LogLevel previous_level_;
};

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
