// The process-wide log of the Nimbus runtime.
//
// Messages are printf-style: callers pass literal formats, and texts from
// elsewhere (error messages, paths) go through "%s", never as the format.
// A message is shown when its level is at or above the current level (which
// starts at `kLogLevelInfo`); it is then formatted into a 512-byte buffer (at
// most 510 characters are kept) and handed to the log callback.
//
// The default callback writes the level prefix ("INFO: ", ...), the text and a
// line feed to standard output (flushed at once), and the prefix and the text
// without a line feed to the debugger; after an assert-level message it ends
// the process (abort, no unwinding). An installed callback receives the text
// without prefix and decides itself; the caller continues after it returns,
// also after an assertion.
//
// Internal consistency checks call `LogAssert` with the failed condition's
// source text and then carry on with the code that follows.
//
// Threads: any thread may log. Formatting and the callback run under one
// recursive log lock, so a callback never runs on two threads at once, and a
// callback may log again on its thread -- but the nested message reuses the
// shared buffer, so a callback must be done with its own text before it logs.
// `LogSetCallback` and `LogGetCallback` take the log lock too: the callback
// and its data are installed and read as one pair, and `LogSetCallback`
// returns only once no other thread is still inside the callback it
// replaced (so the old callback's data may then be destroyed). A callback
// may change the callback on its own thread. `LogSetLevel` and
// `LogGetLevel` take no lock.
// The log lock comes after every other lock of the library: code logs while
// holding its own locks (the app registry, the callback module). So a
// callback must not call into the library beyond logging -- creating, finding
// or deleting apps from a callback could deadlock with a thread that logs
// while it holds the registry lock.
#ifndef NIMBUS_RUNTIME_LOG_H_
#define NIMBUS_RUNTIME_LOG_H_

#include <atomic>
#include <cstdarg>

// Lets the compiler check format strings against their arguments.
#if defined(__MINGW_PRINTF_FORMAT)
#define NIMBUS_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_arg)))
#elif defined(__GNUC__)
#define NIMBUS_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define NIMBUS_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace nimbus {

enum LogLevel {
  kLogLevelVerbose = 0,
  kLogLevelDebug = 1,
  kLogLevelInfo = 2,
  kLogLevelWarning = 3,
  kLogLevelError = 4,
  kLogLevelAssert = 5,
};

// Receives every shown message: its level, the formatted text (valid only
// during the call) and the user data given to `LogSetCallback`.
typedef void (*LogCallback)(LogLevel level, const char* message, void* callback_data);

// Sets and returns the current level. Out-of-range values are stored as given.
void LogSetLevel(LogLevel level);
LogLevel LogGetLevel();

// Installs `callback` and its `callback_data`. A null callback reinstalls the
// default callback; the user data is stored either way.
void LogSetCallback(LogCallback callback, void* callback_data);

// Returns the installed callback and stores its user data in
// `*callback_data`. A null `callback_data` is an assertion failure with the
// text "callback_data"; if the callback returns, nothing is stored.
LogCallback LogGetCallback(void** callback_data);

// The default callback (what `LogGetCallback` returns unless another one is
// installed). Callable by other callbacks that want to pass a message on.
// Writes through `LogOutput::System()` (see `WriteDefaultLogLine`).
void LogDefaultCallback(LogLevel level, const char* message, void* callback_data);

// Where the default callback's lines go. A test hands in its own to see
// them, the debugger line included.
class LogOutput {
 public:
  virtual ~LogOutput();
  // Writes `prefix`, `text` and a line feed to standard output and flushes
  // it at once (an assertion aborts right after; the host's output is
  // usually a pipe).
  virtual void WriteStandardOutput(const char* prefix, const char* text) = 0;
  // Writes one line, without line feed, for an attached debugger.
  virtual void WriteDebugger(const char* line) = 0;

  // The process's own: standard output and the platform's debugger output
  // (nothing on POSIX). Never destroyed; any thread.
  static LogOutput& System();
};

// What the default callback does with a message, minus the abort after an
// assertion: the level's prefix ("INFO: "; none for a level outside the
// table) and `message` go to standard output with a line feed and, cut to
// 1022 characters, to the debugger. Serialised process-wide.
void WriteDefaultLogLine(LogLevel level, const char* message, LogOutput& output);

// Log at a fixed level.
void LogDebug(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogInfo(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogWarning(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogError(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogAssert(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);

// Log at `level`.
void LogMessage(LogLevel level, const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
void LogMessageV(LogLevel level, const char* format, va_list args)
    NIMBUS_PRINTF_FORMAT(2, 0);

// A logger object that can be handed to a component instead of the global
// functions. Each call below drops the message when its level is below this
// object's `GetLogLevel()` and otherwise calls `LogMessageImplV`. Every chain
// of loggers ends in the global log (`SystemLogger`).
class LoggerBase {
 public:
  virtual ~LoggerBase();

  virtual void SetLogLevel(LogLevel level) = 0;
  virtual LogLevel GetLogLevel() const = 0;
  // Passes a message that this logger shows on towards the global log.
  virtual void LogMessageImplV(LogLevel level, const char* format, va_list args) const
      NIMBUS_PRINTF_FORMAT(3, 0) = 0;

  void LogDebug(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogInfo(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogWarning(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogError(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogAssert(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogMessage(LogLevel level, const char* format, ...) const NIMBUS_PRINTF_FORMAT(3, 4);
  void LogMessageV(LogLevel level, const char* format, va_list args) const
      NIMBUS_PRINTF_FORMAT(3, 0);
};

// The global log as a logger: its level is the global level, its messages go
// to `nimbus::LogMessageV`. Use the one instance from `GetSystemLogger()`.
class SystemLogger : public LoggerBase {
 public:
  ~SystemLogger() override;
  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  void LogMessageImplV(LogLevel level, const char* format, va_list args) const override
      NIMBUS_PRINTF_FORMAT(3, 0);
};

// The process's one `SystemLogger`; it exists for the whole life of the
// process (it is never destroyed).
SystemLogger& GetSystemLogger();

// A logger with its own level in front of a parent logger (not owned; it must
// outlive this one; null stands for the `SystemLogger`). A message passes when
// it is at or above both this logger's level and the parent's. The level may
// be changed while other threads log.
class Logger : public LoggerBase {
 public:
  explicit Logger(const LoggerBase* parent, LogLevel level = kLogLevelVerbose);
  ~Logger() override;

  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  void LogMessageImplV(LogLevel level, const char* format, va_list args) const override
      NIMBUS_PRINTF_FORMAT(3, 0);

 private:
  const LoggerBase* parent_;
  std::atomic<LogLevel> level_;
};

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_LOG_H_
