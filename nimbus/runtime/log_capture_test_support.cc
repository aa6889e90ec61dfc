/*
 * Each message reaches `Record` on the thread that logs it and is appended to `lines_` under
 * `mutex_`. The readers start from `lines()`, which copies the list under that mutex, and then
 * filter their copy without holding it.
 */
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace test_support {

TestLogCapture::TestLogCapture(LogLevel level) : saved_level_(LogGetLevel()) {
  saved_callback_ = LogGetCallback(&saved_data_);
  // Installed before the level changes, so a message that only a lower new level lets through does
  // not reach the old callback.
  LogSetCallback(&TestLogCapture::Record, this);
  LogSetLevel(level);
}

TestLogCapture::~TestLogCapture() {
  // Returns only once no other thread is still inside `Record`, so the members can be destroyed
  // afterwards.
  LogSetCallback(saved_callback_, saved_data_);
  LogSetLevel(saved_level_);
}

void TestLogCapture::Record(LogLevel level, const char* message, void* data) {
  auto* capture = static_cast<TestLogCapture*>(data);
  MutexLock lock(capture->mutex_);
  capture->lines_.push_back({level, message});
}

std::vector<TestLogCapture::Line> TestLogCapture::lines() const {
  MutexLock lock(mutex_);
  return lines_;
}

std::vector<TestLogCapture::Line> TestLogCapture::lines_at_least(
    LogLevel level) const {
  std::vector<Line> shown;
  // `lines()` takes the non-recursive mutex itself, so it must not be held here.
  for (const Line& line : lines()) {
    if (line.level >= level) shown.push_back(line);
  }
  return shown;
}

std::vector<std::string> TestLogCapture::messages() const {
  std::vector<std::string> texts;
  for (const Line& line : lines()) texts.push_back(line.message);
  return texts;
}

std::vector<std::string> TestLogCapture::At(LogLevel level) const {
  std::vector<std::string> texts;
  for (const Line& line : lines()) {
    if (line.level == level) texts.push_back(line.message);
  }
  return texts;
}

void TestLogCapture::Clear() {
  MutexLock lock(mutex_);
  lines_.clear();
}

std::ostream& operator<<(std::ostream& out, const TestLogCapture::Line& line) {
  return out << "{level " << static_cast<int>(line.level) << ", \""
             << line.message << "\"}";
}

}  // namespace test_support
}  // namespace nimbus
