// Test helper: captures the process-wide Nimbus log for the lifetime of an
// object.
//
// While a `TestLogCapture` exists, every message at or above its level is
// recorded instead of written, and assertions return to the caller (the
// default callback would end the process). The constructor sets the global
// level; the destructor puts back the callback, callback data and level that
// were installed before. One capture at a time per process; messages may be
// logged from any thread while it exists.

#ifndef NIMBUS_RUNTIME_LOG_CAPTURE_TEST_SUPPORT_H_
#define NIMBUS_RUNTIME_LOG_CAPTURE_TEST_SUPPORT_H_

#include <ostream>
#include <string>
#include <vector>

#include "nimbus/runtime/log.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {
namespace test_support {

class TestLogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string message;
    bool operator==(const Line& other) const {
      return level == other.level && message == other.message;
    }
  };

  explicit TestLogCapture(LogLevel level = kLogLevelVerbose);
  ~TestLogCapture();
  TestLogCapture(const TestLogCapture&) = delete;
  TestLogCapture& operator=(const TestLogCapture&) = delete;

  // Every recorded line, in the order it was logged.
  std::vector<Line> lines() const;
  // Only the lines at or above `level`.
  std::vector<Line> lines_at_least(LogLevel level) const;
  // The texts of every recorded line, in order.
  std::vector<std::string> messages() const;
  // The texts recorded at exactly `level`, in order.
  std::vector<std::string> At(LogLevel level) const;
  std::vector<std::string> Asserts() const { return At(kLogLevelAssert); }
  std::vector<std::string> Warnings() const { return At(kLogLevelWarning); }
  // Forgets the lines recorded so far; capturing goes on.
  void Clear();

 private:
  static void Record(LogLevel level, const char* message, void* data);

  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  std::vector<Line> lines_;
  LogLevel saved_level_;
  LogCallback saved_callback_ = nullptr;
  void* saved_data_ = nullptr;
};

// Prints a line in test failure messages.
std::ostream& operator<<(std::ostream& out, const TestLogCapture::Line& line);

}  // namespace test_support
}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_LOG_CAPTURE_TEST_SUPPORT_H_
