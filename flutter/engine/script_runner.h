// Runs the script of the Dart side (see dart_script.h) on the platform thread,
// the thread that made the runner (checked, see base/thread_checker.h).
//
// The script named by FLUTTER_STANDIN_SCRIPT runs once, after the engine's
// first presented frame, one command at a time; each command is a task of the
// engine's task runner, so the host's message loop keeps running throughout.
// Result lines (to FLUTTER_STANDIN_LOG, else standard output):
//
//   args                  args ["a","b c",""]
//   send <ch> <hex>       reply <ch> <lowercase hex> | reply <ch> - (empty) | reply <ch> none (no handler)
//   call <ch> <json>      reply <ch> <json> | reply <ch> - | reply <ch> none
//   method <ch> <n> <j>   result <ch> {"success":V} | {"error":[code,message,details]} |
//                         {"notImplemented":true} (empty reply) | result <ch> none (no handler)
//   wait <ms>             wait <ms>       (after the time has passed)
//   waitfile <ms> <path>  waitfile <path> (once the file exists and is not empty) |
//                         error <line> waitfile timed out: <path> (after <ms>)
//   fonts                 fonts <count>   (system font reloads so far)
//   quit                  quit            (then WM_CLOSE is posted to the top-level window)
//   a bad line            error <line number> <reason>
//
// When FLUTTER_STANDIN_TIMES names a file, each reply (or result) also adds a
// line "<channel> <microseconds>" there: the time from handing the message to
// the host until the reply task runs. Benchmarks read it; nothing else does.
//
// Failures of a well-formed command also give `error <line> <reason>`: no reply
// within kReplyTimeoutMs ("no reply on <ch>"; a later reply is dropped), a
// reply that does not decode, `quit` without a top-level window, or a script
// file that cannot be read (line 0).

#ifndef FLUTTER_ENGINE_SCRIPT_RUNNER_H_
#define FLUTTER_ENGINE_SCRIPT_RUNNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_checker.h"
#include "flutter/engine/dart_script.h"
#include "flutter/engine/script_log.h"

struct FlutterDesktopEngine;

namespace flutter_standin {

inline constexpr uint32_t kReplyTimeoutMs = 10000;

class ScriptRunner {
 public:
  // A runner for the script named by FLUTTER_STANDIN_SCRIPT, or null when the
  // variable is not set. `engine` is borrowed and must be running.
  static std::unique_ptr<ScriptRunner> FromEnvironment(FlutterDesktopEngine* engine);

  ScriptRunner(FlutterDesktopEngine* engine, const std::wstring& script_path,
               const std::wstring& log_path, const std::wstring& times_path = L"");

  // Queues the first command.
  void Start();

 private:
  // Runs commands until one has to wait for a reply or a timer.
  void Step();
  void PostStep();
  // Returns true when the command finished at once.
  bool Execute(const ScriptCommand& command, const std::string& line);
  void SendAndWait(const ScriptCommand& command, std::vector<uint8_t> message);
  void OnReply(uint64_t id, std::vector<uint8_t> reply);
  void OnReplyTimeout(uint64_t id);
  // Checks the file of a `waitfile` command until it is there or `deadline`
  // (GetTickCount64) has passed, then goes on with the script.
  void CheckFile(const std::string& path, uint64_t deadline);
  void Write(const std::string& line);

  FlutterDesktopEngine* engine_;
  ScriptLog log_;
  std::unique_ptr<ScriptLog> times_;  // null unless reply times are wanted
  std::vector<std::string> lines_;
  bool readable_ = true;
  size_t next_line_ = 0;
  size_t line_number_ = 0;         // of the command being run
  ScriptCommand waiting_command_;  // the command whose reply is awaited
  std::string waiting_line_;
  uint64_t waiting_id_ = 0;        // 0: not waiting for a reply
  int64_t sent_at_ = 0;            // QueryPerformanceCounter at the send
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_SCRIPT_RUNNER_H_
