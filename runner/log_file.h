// The host's log file: every Nimbus log line also goes to
// `<folder>\kinly.log`, so a GUI program without a console still leaves its
// diagnostics somewhere a user can find them.
//
// While installed, a `LogFile` is the Nimbus log callback. Each message goes
// first through the default line writer (`nimbus::WriteDefaultLogLine`) to
// the output given (the process's standard output and debugger in kinly.exe),
// so those see exactly what the default callback writes; then the same text
// goes to the file as one UTF-8 line,
//
//   2026-12-18T01:23:45.678Z ERROR: Unable to load Nimbus app options (...)
//
// (UTC time, a blank, the level prefix and the text as on standard output;
// so that each message stays one line of text a console shows as such, the
// backslash and every control character are written as escapes: `\\`, `\n`,
// `\r`, `\t`, `\xHH` for the other C0 controls and DEL, `\u00HH` for the C1
// controls; bytes that are not UTF-8 as `\xHH`, and a character cut in half
// by the log's message limit is left out). After an assertion the file gets
// everything queued so far and the process ends with abort(), as under the
// default callback.
//
// Writing never holds up the thread that logs: the callback appends the line
// to a bounded queue in memory and a writer thread of this object writes it.
// When the queue is full (the disk is slower than the messages) a line is
// dropped and counted, and the file gets a note of how many were lost. Why not
// write in the callback under a short lock: the callback runs under the log
// lock, which every logging thread -- the platform thread included -- waits
// for, so one slow WriteFile would stall them all.
//
// At `max_file_bytes` (1 MiB) the file is renamed to `kinly.1.log`, replacing
// the earlier one, and a new `kinly.log` starts: at most two files, each at
// most that size. Every kinly.exe that writes into the folder takes its turn
// under one named lock, reopens the file and goes by its real size, so two
// processes keep the bound too and never turn over each other's lines. When
// the earlier file cannot be replaced (a viewer holds it open), the lines go
// on into `kinly.log`, past the bound, and a later turnover tries again:
// nothing is deleted to keep the bound. A file that cannot be opened or written is skipped: the
// problem is reported once (standard error by default) and the file is left
// alone from then on; standard output and every request go on as before.
//
// Windows only. The log callback's rules hold here: nothing in this class
// calls into the Nimbus library beyond the log's own line writer.

#ifndef RUNNER_LOG_FILE_H_
#define RUNNER_LOG_FILE_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "base/std_mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_handle.h"
#include "nimbus/runtime/log.h"

namespace kinly {

class LogFile {
 public:
  struct Options {
    // The size at which kinly.log becomes kinly.1.log.
    uint64_t max_file_bytes = 1024 * 1024;
    // The text the queue may hold before lines are dropped.
    size_t max_queued_bytes = 1024 * 1024;
    // Told once when the file cannot be opened or written. Default: one line
    // on standard error. Called on the writer thread (or, after an assertion,
    // on the logging thread).
    std::function<void(const std::string& problem)> report_problem;
    // Tests: called by the writer thread before each batch (holds it back).
    std::function<void()> before_batch_for_testing;
  };

  // `<LocalAppData>\kinly\logs`, created when missing; empty when it cannot
  // be (see app_data_folder.h).
  static std::wstring PrepareFolder();

  // A log file in `folder` (empty: no file, reported as a problem), passing every
  // message on to `output` (borrowed; it must outlive this object). Starts the
  // writer thread, which opens (creates) the file.
  LogFile(std::wstring folder, nimbus::LogOutput& output, Options options);
  LogFile(std::wstring folder, nimbus::LogOutput& output);
  // Uninstalls (if installed), writes what is queued and stops the writer.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Becomes the Nimbus log callback, remembering the one it replaces; and
  // puts that one back. Either thread; not while another thread installs.
  void Install();
  void Uninstall();

  // Waits until every line queued so far has been written (or skipped).
  // For tests and the end of the process; never called by the callback.
  void Flush();

  // Queues `text` as a line of its own: "<UTC time> kinly: <text>". For a
  // fatal message that does not go through the Nimbus log.
  void AppendFatalLine(const char* text);

  // For the crash handler's exit hook (crash_handler.h; `self` is the
  // LogFile): writes what is queued, taking no more than `budget_ms`, on any
  // thread, while another thread may have failed holding this object's locks
  // or the heap's. Afterwards the file gets nothing more.
  static void WriteQueuedBeforeCrashExit(void* self, uint32_t budget_ms);

 private:
  static void Callback(nimbus::LogLevel level, const char* message, void* self);
  void OnMessage(nimbus::LogLevel level, const char* message);
  void Enqueue(std::string line);
  void WriterLoop();
  // Takes the queued lines and writes them, in order: the writer thread, or
  // the logging thread after an assertion.
  void WriteQueued();
  void WriteToFile(const std::string& text) REQUIRES(file_mutex_);
  void WriteLines(const std::string& text, bool may_turn_over) REQUIRES(file_mutex_);
  void WriteQueuedBeforeExit(uint32_t budget_ms);
  void WriteBeforeExitLocked(uint64_t deadline) REQUIRES(file_mutex_, queue_mutex_);
  bool WriteBytes(const char* bytes, size_t size) REQUIRES(file_mutex_);
  bool OpenFile() REQUIRES(file_mutex_);
  void Rotate() REQUIRES(file_mutex_);
  void GiveUp(const std::string& problem) REQUIRES(file_mutex_);

  const std::wstring folder_;
  nimbus::LogOutput& output_;
  const Options options_;

  bool installed_ = false;
  nimbus::LogCallback previous_callback_ = nullptr;
  void* previous_data_ = nullptr;

  // Taken before queue_mutex_ when both are held.
  StdMutex file_mutex_;
  UniqueHandle file_ GUARDED_BY(file_mutex_);
  uint64_t file_size_ GUARDED_BY(file_mutex_) = 0;
  bool given_up_ GUARDED_BY(file_mutex_) = false;

  StdMutex queue_mutex_;
  std::deque<std::string> queue_ GUARDED_BY(queue_mutex_);
  size_t queued_bytes_ GUARDED_BY(queue_mutex_) = 0;
  uint64_t dropped_ GUARDED_BY(queue_mutex_) = 0;
  uint64_t enqueued_ GUARDED_BY(queue_mutex_) = 0;
  uint64_t written_ GUARDED_BY(queue_mutex_) = 0;  // taken off the queue and handled
  bool stopping_ GUARDED_BY(queue_mutex_) = false;

  // Shared by every process that writes into the folder (see above).
  UniqueHandle shared_lock_;
  UniqueHandle wake_writer_;  // auto-reset event: lines queued, or stop
  UniqueHandle written_event_;  // manual-reset: pulsed after each batch
  std::thread writer_;
};

}  // namespace kinly

#endif  // RUNNER_LOG_FILE_H_
