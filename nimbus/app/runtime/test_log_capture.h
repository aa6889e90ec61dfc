// Test helper: captures the process-wide log for the lifetime of an object.
//
// While a `TestLogCapture` exists, every message at or above verbose level is
// recorded instead of written, and assertions return to the caller (the
// default callback would end the process). The previous level and callback are
// restored on destruction. Single-threaded tests only.

#ifndef NIMBUS_APP_RUNTIME_TEST_LOG_CAPTURE_H_
#define NIMBUS_APP_RUNTIME_TEST_LOG_CAPTURE_H_

#include <ostream>
#include <string>
#include <vector>

#include "nimbus/app/runtime/log.h"

namespace nimbus {

class TestLogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string message;
    bool operator==(const Line& other) const {
      return level == other.level && message == other.message;
    }
  };

  TestLogCapture() {
    saved_level_ = LogGetLevel();
    saved_callback_ = LogGetCallback(&saved_data_);
    LogSetLevel(kLogLevelVerbose);
    LogSetCallback(&Record, this);
  }
  ~TestLogCapture() {
    LogSetCallback(saved_callback_, saved_data_);
    LogSetLevel(saved_level_);
  }
  TestLogCapture(const TestLogCapture&) = delete;
  TestLogCapture& operator=(const TestLogCapture&) = delete;

  const std::vector<Line>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  static void Record(LogLevel level, const char* message, void* data) {
    static_cast<TestLogCapture*>(data)->lines_.push_back({level, message});
  }

  std::vector<Line> lines_;
  LogLevel saved_level_ = kLogLevelInfo;
  LogCallback saved_callback_ = nullptr;
  void* saved_data_ = nullptr;
};

// Prints a line in gtest failure messages.
inline void PrintTo(const TestLogCapture::Line& line, std::ostream* os) {
  *os << "{level " << static_cast<int>(line.level) << ", \"" << line.message << "\"}";
}

}  // namespace nimbus

#endif  // NIMBUS_APP_RUNTIME_TEST_LOG_CAPTURE_H_
