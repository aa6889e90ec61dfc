#include "nimbus/runtime/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/explorable.h"
#include "base/no_destructor.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace {

// Indexed by level value.
const char* const kLogLevelPrefixes[] = {
    "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: ",
};

// The message buffer keeps at most 510 characters: the formatting limit is
// one below the buffer size.
constexpr size_t kMessageBufferSize = 512;
constexpr size_t kMessageFormatLimit = kMessageBufferSize - 1;
constexpr size_t kDebuggerBufferSize = 1024;

// Levels outside the table get no prefix rather than a read past its end.
const char* PrefixFor(LogLevel level) {
  if (level < kLogLevelVerbose || level > kLogLevelAssert) return "";
  return kLogLevelPrefixes[level];
}

// A plain value; atomic so that a concurrent change is well defined.
kinly::Atomic<LogLevel> g_level{kLogLevelInfo};

// The lock and buffers live for the whole process (never destroyed), so that
// code running during static destruction can still log.
Mutex& LogMutex() {
  // Recursive: the callback runs under it and may log again on its thread.
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

// The callback and its data form one pair: both are set and read under the
// log lock, so a message never reaches one callback with another's data.
LogCallback g_callback GUARDED_BY(LogMutex()) = &LogDefaultCallback;
void* g_callback_data GUARDED_BY(LogMutex()) = nullptr;

Mutex& SinkMutex() {
  // Recursive like every module-wide lock; nothing here takes it again.
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

char g_message[kMessageBufferSize] GUARDED_BY(LogMutex());
char g_debugger_line[kDebuggerBufferSize] GUARDED_BY(SinkMutex());

// Creates both locks while the program starts, before threads exist.
const bool g_locks_created = (LogMutex(), SinkMutex(), true);

class SystemLogOutput : public LogOutput {
 public:
  void WriteStandardOutput(const char* prefix, const char* text) override {
    std::fputs(prefix, stdout);
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void WriteDebugger(const char* line) override { platform::DebuggerOutput(line); }
};

}  // namespace

LogOutput::~LogOutput() = default;

LogOutput& LogOutput::System() {
  static kinly::NoDestructor<SystemLogOutput> output;
  return *output;
}

void WriteDefaultLogLine(LogLevel level, const char* message, LogOutput& output) {
  const char* prefix = PrefixFor(level);
  output.WriteStandardOutput(prefix, message);
  MutexLock lock(SinkMutex());
  const size_t prefix_length = std::strlen(prefix);
  std::memcpy(g_debugger_line, prefix, prefix_length + 1);
  std::snprintf(g_debugger_line + prefix_length, kDebuggerBufferSize - 1 - prefix_length, "%s",
                message);
  g_debugger_line[kDebuggerBufferSize - 1] = '\0';
  output.WriteDebugger(g_debugger_line);
}

void LogDefaultCallback(LogLevel level, const char* message, void* /*callback_data*/) {
  WriteDefaultLogLine(level, message, LogOutput::System());
  if (level == kLogLevelAssert) std::abort();
}

void LogSetLevel(LogLevel level) { g_level.store(level, std::memory_order_relaxed); }

LogLevel LogGetLevel() { return g_level.load(std::memory_order_relaxed); }

void LogSetCallback(LogCallback callback, void* callback_data) {
  // Waits for a message that another thread is handing to the old callback:
  // once this returns, the old pair is no longer in use.
  MutexLock lock(LogMutex());
  g_callback = callback ? callback : &LogDefaultCallback;
  g_callback_data = callback_data;
}

LogCallback LogGetCallback(void** callback_data) {
  if (callback_data == nullptr) {
    LogAssert("callback_data");
    MutexLock lock(LogMutex());
    return g_callback;
  }
  MutexLock lock(LogMutex());
  *callback_data = g_callback_data;
  return g_callback;
}

void LogMessageV(LogLevel level, const char* format, va_list args) {
  // A message below the level is dropped without the lock: the lock is a
  // kernel object on Windows, and most debug lines are below the level.
  if (level < LogGetLevel()) return;
  MutexLock lock(LogMutex());
  if (level < LogGetLevel()) return;
  if (std::vsnprintf(g_message, kMessageFormatLimit, format, args) < 0) g_message[0] = '\0';
  g_callback(level, g_message, g_callback_data);
}

void LogMessage(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

#define NIMBUS_DEFINE_LOG_FUNCTION(name, level) \
  void name(const char* format, ...) {          \
    va_list args;                               \
    va_start(args, format);                     \
    LogMessageV(level, format, args);           \
    va_end(args);                               \
  }

NIMBUS_DEFINE_LOG_FUNCTION(LogDebug, kLogLevelDebug)
NIMBUS_DEFINE_LOG_FUNCTION(LogInfo, kLogLevelInfo)
NIMBUS_DEFINE_LOG_FUNCTION(LogWarning, kLogLevelWarning)
NIMBUS_DEFINE_LOG_FUNCTION(LogError, kLogLevelError)
NIMBUS_DEFINE_LOG_FUNCTION(LogAssert, kLogLevelAssert)
#undef NIMBUS_DEFINE_LOG_FUNCTION

LoggerBase::~LoggerBase() = default;

void LoggerBase::LogMessageV(LogLevel level, const char* format, va_list args) const {
  if (level < GetLogLevel()) return;
  LogMessageImplV(level, format, args);
}

void LoggerBase::LogMessage(LogLevel level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

#define NIMBUS_DEFINE_LOGGER_METHOD(name, level)    \
  void LoggerBase::name(const char* format, ...) const { \
    va_list args;                                   \
    va_start(args, format);                         \
    LogMessageV(level, format, args);               \
    va_end(args);                                   \
  }

NIMBUS_DEFINE_LOGGER_METHOD(LogDebug, kLogLevelDebug)
NIMBUS_DEFINE_LOGGER_METHOD(LogInfo, kLogLevelInfo)
NIMBUS_DEFINE_LOGGER_METHOD(LogWarning, kLogLevelWarning)
NIMBUS_DEFINE_LOGGER_METHOD(LogError, kLogLevelError)
NIMBUS_DEFINE_LOGGER_METHOD(LogAssert, kLogLevelAssert)
#undef NIMBUS_DEFINE_LOGGER_METHOD

SystemLogger::~SystemLogger() = default;

void SystemLogger::SetLogLevel(LogLevel level) { LogSetLevel(level); }

LogLevel SystemLogger::GetLogLevel() const { return LogGetLevel(); }

void SystemLogger::LogMessageImplV(LogLevel level, const char* format, va_list args) const {
  nimbus::LogMessageV(level, format, args);
}

SystemLogger& GetSystemLogger() {
  static kinly::NoDestructor<SystemLogger> logger;
  return *logger;
}

Logger::Logger(const LoggerBase* parent, LogLevel level) : parent_(parent), level_(level) {}

Logger::~Logger() = default;

void Logger::SetLogLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }

LogLevel Logger::GetLogLevel() const { return level_.load(std::memory_order_relaxed); }

void Logger::LogMessageImplV(LogLevel level, const char* format, va_list args) const {
  const LoggerBase& parent = parent_ ? *parent_ : GetSystemLogger();
  if (level < parent.GetLogLevel()) return;
  parent.LogMessageImplV(level, format, args);
}

}  // namespace nimbus
