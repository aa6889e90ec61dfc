/*
 * Plays the script one command at a time on the engine's task runner. `Step` parses and executes
 * lines in a loop until a command has to wait, then returns to the message loop; the reply, timer
 * or file check that ends the wait calls `Step` again. While a reply is awaited, its state lives
 * in the `waiting_` members, and `waiting_id_` decides whether a reply or a timeout still counts.
 * Whatever ends a wait calls `Step` last, since the next command may overwrite that state. The
 * crash functions fail the process on purpose.
 */
#include "flutter/engine/script_runner.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "flutter/engine/engine.h"
#include "flutter/engine/hex.h"
#include "flutter/engine/json.h"
#include "flutter/engine/messenger.h"
#include "flutter/engine/script_codec.h"
#include "flutter/engine/task_runner.h"
#include "flutter/engine/view.h"
#include "flutter/engine/win32_util.h"

namespace flutter_standin {
namespace {

// Binary mode keeps the bytes as they are. An empty file counts as read; after a read error
// `contents` keeps what was read so far, so callers have to test the result.
bool ReadWholeFile(const std::wstring& path, std::string* contents) {
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return false;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) contents->append(buffer, read);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// A short form of a script line for the view.
std::string Abbreviate(const std::string& text) {
  constexpr size_t kMax = 60;
  // A text of 61 bytes becomes its first 60 plus `...`, so the result can reach 63.
  return text.size() <= kMax ? text : text.substr(0, kMax) + "...";
}

// The failures of a `crash` line, each in a function of its own so that a
// crash dump's address or stack names it.
__attribute__((noinline)) void CrashWithAccessViolation() {
  // An address the compiler cannot see as null: a real write fault, not a
  // trap instruction in its place.
  volatile uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline)) void CrashWithAbort() { std::abort(); }

__attribute__((noinline)) void CrashWithTerminate() { std::terminate(); }

// Recurses until the thread's stack is used up, on purpose. The frame's
// array and the work after the call keep the compiler from turning it into
// a loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int CrashWithStackOverflow(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return CrashWithStackOverflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// A second thread aborts while the first one's failure is being handled
// (writing a dump takes a while), as two threads that hit the same broken
// state would.
HANDLE g_first_abort = nullptr;
DWORD WINAPI AbortAfterTheFirst(void*) {
  WaitForSingleObject(g_first_abort, INFINITE);
  Sleep(100);
  std::abort();
}

__attribute__((noinline)) void CrashWithAbortTwice() {
  // Manual-reset and unset at first, so the second thread blocks until `SetEvent`, right before
  // this thread aborts. If the thread cannot be created, the single abort still happens.
  g_first_abort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateThread(nullptr, 0, &AbortAfterTheFirst, nullptr, 0, nullptr);
  if (second != nullptr) CloseHandle(second);
  SetEvent(g_first_abort);
  std::abort();
}

const char* CrashName(CrashKind kind) {
  switch (kind) {
    case CrashKind::kAccessViolation:
      return "access-violation";
    case CrashKind::kAbort:
      return "abort";
    case CrashKind::kTerminate:
      return "terminate";
    case CrashKind::kStackOverflow:
      return "stack-overflow";
    case CrashKind::kAbortTwice:
      return "abort-twice";
  }
  return "";
}

void Crash(CrashKind kind) {
  switch (kind) {
    case CrashKind::kAccessViolation:
      CrashWithAccessViolation();
      break;
    case CrashKind::kAbort:
      CrashWithAbort();
      break;
    case CrashKind::kTerminate:
      CrashWithTerminate();
      break;
    case CrashKind::kStackOverflow:
      CrashWithStackOverflow(0);
      break;
    case CrashKind::kAbortTwice:
      CrashWithAbortTwice();
      break;
  }
}

DWORD WINAPI CrashThread(void* kind) {
  Crash(*static_cast<const CrashKind*>(kind));
  return 0;
}

// Fails on a new thread; the platform thread waits for it, and so never goes
// on with the script.
void CrashOnNewThread(CrashKind kind) {
  // Static, so the pointer given to the thread stays valid for as long as that thread may read it.
  static CrashKind thread_kind;
  thread_kind = kind;
  HANDLE thread = CreateThread(nullptr, 0, &CrashThread, &thread_kind, 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace

std::unique_ptr<ScriptRunner> ScriptRunner::FromEnvironment(FlutterDesktopEngine* engine) {
  const std::wstring script = EnvironmentVariable(L"FLUTTER_STANDIN_SCRIPT");
  if (script.empty()) return nullptr;
  return std::make_unique<ScriptRunner>(engine, script,
                                        EnvironmentVariable(L"FLUTTER_STANDIN_LOG"),
                                        EnvironmentVariable(L"FLUTTER_STANDIN_TIMES"));
}

ScriptRunner::ScriptRunner(FlutterDesktopEngine* engine, const std::wstring& script_path,
                           const std::wstring& log_path, const std::wstring& times_path)
    : engine_(engine), log_(log_path) {
  // A `ScriptLog` with an empty path would write to standard output and mix the times into the
  // results, so `times_` stays null instead.
  if (!times_path.empty()) times_ = std::make_unique<ScriptLog>(times_path);
  std::string text;
  readable_ = ReadWholeFile(script_path, &text);
  if (readable_) lines_ = SplitScriptLines(text);
}

void ScriptRunner::Start() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!readable_) {
    Write("error 0 cannot read the script");
    return;
  }
  PostStep();
}

void ScriptRunner::PostStep() {
  engine_->task_runner()->PostTask([this] { Step(); });
}

void ScriptRunner::Write(const std::string& line) { log_.WriteLine(line); }

void ScriptRunner::Step() {
  while (next_line_ < lines_.size()) {
    const std::string& line = lines_[next_line_];
    line_number_ = ++next_line_;
    ScriptCommand command;
    std::string error;
    switch (ParseScriptLine(line, &command, &error)) {
      case ScriptLineResult::kSkip:
        continue;
      case ScriptLineResult::kError:
        Write("error " + std::to_string(line_number_) + " " + error);
        continue;
      case ScriptLineResult::kCommand:
        // False means that something else calls `Step` to go on; staying in the loop would then
        // run the next command too early.
        if (!Execute(command, line)) return;
    }
  }
}

bool ScriptRunner::Execute(const ScriptCommand& command, const std::string& line) {
  FlutterDesktopView* view = engine_->view();
  switch (command.kind) {
    case ScriptCommandKind::kArgs: {
      flutter::EncodableList arguments;
      for (const std::string& argument : engine_->entrypoint_arguments()) {
        arguments.emplace_back(argument);
      }
      Write("args " + ToJson(flutter::EncodableValue(arguments)));
      return true;
    }
    case ScriptCommandKind::kFonts:
      Write("fonts " + std::to_string(engine_->font_reloads()));
      return true;
    case ScriptCommandKind::kWait: {
      // The view keeps showing the last message exchange while waiting.
      const uint32_t ms = command.wait_ms;
      // `ms` is copied because `command` is a local of `Step` and is gone when the timer fires.
      engine_->task_runner()->PostDelayedTask(ms, [this, ms] {
        Write("wait " + std::to_string(ms));
        Step();
      });
      return false;
    }
    case ScriptCommandKind::kWaitFile:
      // The deadline is fixed once and handed from check to check. `CheckFile` may finish at once
      // and call `Step` itself, hence false even then.
      CheckFile(command.path, GetTickCount64() + command.wait_ms);
      return false;
    case ScriptCommandKind::kQuit: {
      HWND top_level = view ? view->TopLevelWindow() : nullptr;
      if (!top_level) {
        Write("error " + std::to_string(line_number_) + " no top-level window to close");
        return true;
      }
      Write("quit");
      PostMessageW(top_level, WM_CLOSE, 0, 0);
      // The next command, if any, runs after the window has handled WM_CLOSE.
      PostStep();
      return false;
    }
    case ScriptCommandKind::kCrash:
      // The line is written first, so a test sees that the script got here.
      Write(std::string("crash ") + CrashName(command.crash) +
            (command.on_new_thread ? " thread" : ""));
      if (command.on_new_thread) {
        CrashOnNewThread(command.crash);
      } else {
        Crash(command.crash);
      }
      // Reached only when the crash did not end the process, for instance because no thread could
      // be created.
      Write("error " + std::to_string(line_number_) + " the process did not fail");
      return true;
    case ScriptCommandKind::kSend:
      waiting_line_ = line;
      SendAndWait(command, command.bytes);
      // 0 means that no handler took the message and the `none` line is already written, so the
      // script can go on at once.
      return waiting_id_ == 0;
    case ScriptCommandKind::kCall:
      waiting_line_ = line;
      SendAndWait(command, EncodeScriptMessage(command.value));
      return waiting_id_ == 0;
    case ScriptCommandKind::kMethod:
      waiting_line_ = line;
      SendAndWait(command, EncodeScriptMethodCall(command.method, command.value));
      return waiting_id_ == 0;
  }
  return true;
}

void ScriptRunner::SendAndWait(const ScriptCommand& command, std::vector<uint8_t> message) {
  waiting_command_ = command;
  FlutterDesktopMessenger* messenger = engine_->messenger();
  // The reply always arrives as a later task, by which time `slot` holds the
  // id that DeliverToHost returned; a reply to an abandoned message is ignored.
  auto slot = std::make_shared<uint64_t>(0);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Taken after encoding and right before delivery, so the time measured leaves out the encoding.
  sent_at_ = counter.QuadPart;
  const uint64_t id = messenger->DeliverToHost(
      command.channel, message, [this, slot](std::vector<uint8_t> reply) {
        OnReply(*slot, std::move(reply));
      });
  *slot = id;
  if (id == 0) {
    const char* prefix = command.kind == ScriptCommandKind::kMethod ? "result " : "reply ";
    Write(prefix + command.channel + " none");
    if (FlutterDesktopView* view = engine_->view()) {
      view->SetStatus(Abbreviate(waiting_line_) + " -> no handler");
    }
    return;
  }
  waiting_id_ = id;
  // The timer is not cancelled when a reply comes; `OnReplyTimeout` then finds that `waiting_id_`
  // has moved on and does nothing.
  engine_->task_runner()->PostDelayedTask(kReplyTimeoutMs, [this, id] { OnReplyTimeout(id); });
}

// With 50 ms allowed, checks fall at about 0, 20, 40 and 60 ms, and the last one gives up. The
// file is tested before the clock, so one that is there at the final check still counts.
void ScriptRunner::CheckFile(const std::string& path, uint64_t deadline) {
  // Messages keep flowing between checks: each check is a task of its own.
  constexpr uint32_t kCheckIntervalMs = 20;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Both halves of the size count: a file of exactly 4 GiB has a low half of 0 and a high half of
  // 1. An empty file counts as not there yet.
  const bool present =
      GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data) &&
      (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
  if (present) {
    Write("waitfile " + path);
  } else if (GetTickCount64() >= deadline) {
    Write("error " + std::to_string(line_number_) + " waitfile timed out: " + path);
  } else {
    engine_->task_runner()->PostDelayedTask(kCheckIntervalMs,
                                            [this, path, deadline] { CheckFile(path, deadline); });
    return;
  }
  Step();
}

void ScriptRunner::OnReply(uint64_t id, std::vector<uint8_t> reply) {
  // A 0 has to be refused by itself, because it would equal `waiting_id_` while nothing is
  // awaited.
  if (id == 0 || id != waiting_id_) return;
  waiting_id_ = 0;
  const ScriptCommand& command = waiting_command_;
  const std::string& channel = command.channel;
  if (times_) {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // Multiplied before dividing to keep fractions of a second: 25000 ticks at 10000000 per second
    // give 2500, where dividing first would give 0.
    const int64_t microseconds = (counter.QuadPart - sent_at_) * 1000000 / frequency.QuadPart;
    times_->WriteLine(channel + " " + std::to_string(microseconds));
  }
  std::string result;
  if (command.kind == ScriptCommandKind::kMethod) {
    // An empty reply needs no test here: the envelope reader turns it into `notImplemented`,
    // whereas the other kinds log `-`.
    const std::optional<std::string> envelope = DescribeResultEnvelope(reply);
    if (envelope) {
      result = "result " + channel + " " + *envelope;
    } else {
      result = "error " + std::to_string(line_number_) + " cannot decode the result " +
               ToHex(reply.data(), reply.size());
    }
  } else if (reply.empty()) {
    result = "reply " + channel + " -";
  } else if (command.kind == ScriptCommandKind::kSend) {
    result = "reply " + channel + " " + ToHex(reply.data(), reply.size());
  } else {
    const std::optional<flutter::EncodableValue> value = DecodeScriptMessage(reply);
    if (value) {
      result = "reply " + channel + " " + ToJson(*value);
    } else {
      result = "error " + std::to_string(line_number_) + " cannot decode the reply " +
               ToHex(reply.data(), reply.size());
    }
  }
  Write(result);
  if (FlutterDesktopView* view = engine_->view()) {
    view->SetStatus(Abbreviate(waiting_line_) + " -> " + Abbreviate(result));
  }
  // Last, because `command` and `channel` refer to `waiting_command_`, which the next send
  // overwrites.
  Step();
}

void ScriptRunner::OnReplyTimeout(uint64_t id) {
  if (id != waiting_id_) return;
  // Cleared before going on, so a reply that still arrives for this id is ignored by `OnReply`.
  waiting_id_ = 0;
  engine_->messenger()->Abandon(id);
  Write("error " + std::to_string(line_number_) + " no reply on " + waiting_command_.channel);
  Step();
}

}  // namespace flutter_standin
