#include "runner/log_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runner/app_data_folder.h"

namespace kinly {
namespace {

constexpr wchar_t kFileName[] = L"kinly.log";
constexpr wchar_t kEarlierFileName[] = L"kinly.1.log";

// "2026-12-18T01:23:45.678Z"
std::string UtcTimestamp() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

// The length of the UTF-8 sequence that starts at `text` (up to `end`), or 0
// when no complete, valid sequence starts there.
size_t Utf8SequenceLength(const unsigned char* text, const unsigned char* end) {
  const unsigned char lead = text[0];
  size_t length;
  uint32_t code_point;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - text) < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (text[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
      (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    return 0;
  }
  return length;
}

// Whether an incomplete UTF-8 sequence that the log's message limit cut off
// starts at `text`: a lead byte followed only by continuation bytes, too few,
// up to `end`.
bool IsCutSequence(const unsigned char* text, const unsigned char* end) {
  const unsigned char lead = text[0];
  const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                                                       : 0;
  if (length == 0 || static_cast<size_t>(end - text) >= length) return false;
  for (const unsigned char* p = text + 1; p < end; ++p) {
    if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

void AppendHexEscape(std::string* line, const char* prefix, unsigned value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  line->append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) line->push_back(kHex[(value >> shift) & 0xF]);
}

// The text as one line of valid UTF-8 that a console shows as text: the
// backslash and every control character written as escapes (`\\`, `\n`,
// `\r`, `\t`, `\x1b`, `\u009b`), bytes that are not UTF-8 as `\xHH`, and a
// character that the message limit cut in half at the end left out.
void AppendOneLine(std::string* line, const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + std::strlen(text);
  while (p < end) {
    const unsigned char c = *p;
    if (c == '\\') {
      line->append("\\\\");
    } else if (c == '\n') {
      line->append("\\n");
    } else if (c == '\r') {
      line->append("\\r");
    } else if (c == '\t') {
      line->append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      AppendHexEscape(line, "\\x", c, 2);
    } else if (c < 0x80) {
      line->push_back(static_cast<char>(c));
    } else {
      const size_t length = Utf8SequenceLength(p, end);
      if (length == 0) {
        if (IsCutSequence(p, end)) return;
        AppendHexEscape(line, "\\x", c, 2);
      } else if (length == 2 && c == 0xC2 && p[1] < 0xA0) {
        // U+0080..U+009F, the C1 controls (U+009B starts a terminal command).
        AppendHexEscape(line, "\\u", p[1], 4);
        p += 2;
        continue;
      } else {
        line->append(reinterpret_cast<const char*>(p), length);
        p += length;
        continue;
      }
    }
    ++p;
  }
}

void ReportOnStandardError(const std::string& problem) {
  std::fprintf(stderr, "kinly: %s\n", problem.c_str());
  std::fflush(stderr);
}

// Passes the default line writer's output on, and keeps the standard-output
// line's prefix and text for the file.
class TeeOutput : public nimbus::LogOutput {
 public:
  explicit TeeOutput(nimbus::LogOutput& output) : output_(output) {}
  void WriteStandardOutput(const char* prefix, const char* text) override {
    output_.WriteStandardOutput(prefix, text);
    line_ = UtcTimestamp();
    line_.push_back(' ');
    line_.append(prefix);
    AppendOneLine(&line_, text);
    line_.push_back('\n');
  }
  void WriteDebugger(const char* line) override { output_.WriteDebugger(line); }
  std::string TakeLine() { return std::move(line_); }

 private:
  nimbus::LogOutput& output_;
  std::string line_;
};

// The name of the lock that every process writing into `folder` shares:
// "Local\\kinly-log-" and a hash of the folder's path (names of kernel
// objects may not hold a backslash beyond the namespace's). Every kinly.exe
// finds its folder the same way, so the same folder gives the same name.
std::wstring SharedLockName(const std::wstring& folder) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : folder) hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\kinly-log-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// How long a writer waits for another process's turn at the files before it
// appends without the lock (and without turning the file over).
constexpr DWORD kSharedLockWaitMs = 2000;

}  // namespace

std::wstring LogFile::PrepareFolder() { return PrepareAppDataFolder(L"logs"); }

LogFile::LogFile(std::wstring folder, nimbus::LogOutput& output)
    : LogFile(std::move(folder), output, Options()) {}

LogFile::LogFile(std::wstring folder, nimbus::LogOutput& output, Options options)
    : folder_(std::move(folder)),
      output_(output),
      options_(std::move(options)),
      wake_writer_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      written_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!folder_.empty()) {
    shared_lock_ = UniqueHandle(::CreateMutexW(nullptr, FALSE, SharedLockName(folder_).c_str()));
  }
  writer_ = std::thread([this] { WriterLoop(); });
}

LogFile::~LogFile() {
  Uninstall();
  {
    StdMutexLock lock(queue_mutex_);
    stopping_ = true;
  }
  ::SetEvent(wake_writer_.Get());
  writer_.join();
}

void LogFile::Install() {
  if (installed_) return;
  previous_callback_ = nimbus::LogGetCallback(&previous_data_);
  nimbus::LogSetCallback(&LogFile::Callback, this);
  installed_ = true;
}

void LogFile::Uninstall() {
  if (!installed_) return;
  // Returns once no thread is still inside our callback.
  nimbus::LogSetCallback(previous_callback_, previous_data_);
  installed_ = false;
}

void LogFile::Callback(nimbus::LogLevel level, const char* message, void* self) {
  static_cast<LogFile*>(self)->OnMessage(level, message);
}

void LogFile::OnMessage(nimbus::LogLevel level, const char* message) {
  TeeOutput tee(output_);
  nimbus::WriteDefaultLogLine(level, message, tee);
  Enqueue(tee.TakeLine());
  if (level == nimbus::kLogLevelAssert) {
    // The process ends now: the file gets everything before it goes.
    WriteQueued();
    std::abort();
  }
}

void LogFile::Enqueue(std::string line) {
  {
    StdMutexLock lock(queue_mutex_);
    if (queued_bytes_ + line.size() > options_.max_queued_bytes) {
      ++dropped_;
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
    ++enqueued_;
  }
  ::SetEvent(wake_writer_.Get());
}

void LogFile::Flush() {
  uint64_t target;
  {
    StdMutexLock lock(queue_mutex_);
    target = enqueued_;
  }
  for (;;) {
    {
      StdMutexLock lock(queue_mutex_);
      if (written_ >= target) return;
      ::ResetEvent(written_event_.Get());
    }
    ::SetEvent(wake_writer_.Get());
    ::WaitForSingleObject(written_event_.Get(), INFINITE);
  }
}

void LogFile::AppendFatalLine(const char* text) {
  std::string line = UtcTimestamp() + " kinly: ";
  AppendOneLine(&line, text);
  line.push_back('\n');
  Enqueue(std::move(line));
}

void LogFile::WriteQueuedBeforeCrashExit(void* self, uint32_t budget_ms) {
  static_cast<LogFile*>(self)->WriteQueuedBeforeExit(budget_ms);
}

void LogFile::WriteQueuedBeforeExit(uint32_t budget_ms) {
  // The failing thread may hold either lock (and the heap's): each is only
  // tried until the budget is spent, nothing is allocated or freed, and the
  // locks stay taken, for the process is ending.
  const ULONGLONG deadline = ::GetTickCount64() + budget_ms;
  const auto try_until_deadline = [deadline](StdMutex& mutex) {
    for (;;) {
      if (mutex.TryLock()) return true;
      if (::GetTickCount64() >= deadline) return false;
      ::Sleep(1);
    }
  };
  if (!try_until_deadline(file_mutex_)) return;
  if (!try_until_deadline(queue_mutex_)) return;
  WriteBeforeExitLocked(deadline);
}

void LogFile::WriteBeforeExitLocked(uint64_t deadline) {
  if (given_up_ || folder_.empty()) return;
  // The other processes' turn is waited for only as long as the budget
  // allows; the lines are appended either way.
  const ULONGLONG now = ::GetTickCount64();
  if (shared_lock_.IsValid()) {
    ::WaitForSingleObject(shared_lock_.Get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
  if (!file_.IsValid()) {
    file_ = UniqueHandle(::CreateFileW((folder_ + L"\\" + kFileName).c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.IsValid()) return;
  }
  for (const std::string& line : queue_) {
    DWORD written = 0;
    ::WriteFile(file_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

void LogFile::WriterLoop() {
  {
    // The file exists from the start, so a user finds it even before the
    // first line; opened here, never on a thread that logs.
    StdMutexLock file_lock(file_mutex_);
    if (!folder_.empty()) OpenFile();
  }
  for (;;) {
    ::WaitForSingleObject(wake_writer_.Get(), INFINITE);
    if (options_.before_batch_for_testing) options_.before_batch_for_testing();
    WriteQueued();
    StdMutexLock lock(queue_mutex_);
    // Lines queued after the last batch are written before stopping.
    if (stopping_ && queue_.empty()) return;
  }
}

void LogFile::WriteQueued() {
  // The file lock first, so that batches reach the file in queue order.
  StdMutexLock file_lock(file_mutex_);
  for (;;) {
    std::deque<std::string> batch;
    uint64_t dropped = 0;
    {
      StdMutexLock lock(queue_mutex_);
      batch.swap(queue_);
      queued_bytes_ = 0;
      std::swap(dropped, dropped_);
    }
    if (batch.empty() && dropped == 0) return;
    std::string text;
    if (dropped != 0) {
      text = UtcTimestamp() + " kinly: " + std::to_string(dropped) +
             " log lines were not written here (the disk was too slow)\n";
    }
    for (const std::string& line : batch) text += line;
    WriteToFile(text);
    {
      StdMutexLock lock(queue_mutex_);
      written_ += batch.size();
    }
    ::SetEvent(written_event_.Get());
  }
}

void LogFile::WriteToFile(const std::string& text) {
  if (given_up_ || text.empty()) return;
  if (folder_.empty()) {
    GiveUp("no folder for the log file; log lines go to standard output only");
    return;
  }
  // Every process that writes into this folder takes its turn under the one
  // lock and opens the file again: another one may have turned it over since
  // (our earlier handle would then append to kinly.1.log), and the size that
  // decides the turnover is the file's, with every process's lines in it.
  const DWORD waited =
      shared_lock_.IsValid() ? ::WaitForSingleObject(shared_lock_.Get(), kSharedLockWaitMs)
                             : WAIT_FAILED;
  const bool turn = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  file_.Reset();
  if (OpenFile()) {
    WriteLines(text, /*may_turn_over=*/turn);
    file_.Reset();
  }
  if (turn) ::ReleaseMutex(shared_lock_.Get());
}

void LogFile::WriteLines(const std::string& text, bool may_turn_over) {
  // Whole lines per file: before a line that would pass the bound, what is
  // pending goes out and the file is turned over, once per batch: when the
  // turnover fails the lines go on into this file, past the bound, and the
  // next batch tries again.
  size_t start = 0;
  size_t position = 0;
  while (position < text.size()) {
    const size_t line_end = text.find('\n', position);
    const size_t next = line_end == std::string::npos ? text.size() : line_end + 1;
    const uint64_t pending = file_size_ + (position - start);
    if (may_turn_over && pending > 0 && pending + (next - position) > options_.max_file_bytes) {
      if (!WriteBytes(text.data() + start, position - start)) return;
      start = position;
      may_turn_over = false;
      Rotate();
      if (!file_.IsValid()) return;
    }
    position = next;
  }
  WriteBytes(text.data() + start, text.size() - start);
}

bool LogFile::WriteBytes(const char* bytes, size_t size) {
  if (size == 0) return true;
  DWORD written = 0;
  if (!::WriteFile(file_.Get(), bytes, static_cast<DWORD>(size), &written, nullptr) ||
      written != size) {
    GiveUp("cannot write the log file (error " + std::to_string(::GetLastError()) +
           "); log lines go to standard output only");
    return false;
  }
  file_size_ += written;
  return true;
}

bool LogFile::OpenFile() {
  const std::wstring path = folder_ + L"\\" + kFileName;
  // Appends; other kinly processes, readers and the rename may share it.
  file_ = UniqueHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file_.IsValid() || !::GetFileSizeEx(file_.Get(), &size)) {
    GiveUp("cannot open the log file (error " + std::to_string(::GetLastError()) +
           "); log lines go to standard output only");
    return false;
  }
  file_size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

void LogFile::Rotate() {
  file_.Reset();
  const std::wstring path = folder_ + L"\\" + kFileName;
  const std::wstring earlier = folder_ + L"\\" + kEarlierFileName;
  if (!::MoveFileExW(path.c_str(), earlier.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The earlier file is in the way (a viewer holds it open): deleting this
    // one would throw away the newest lines, so they go on into it, past the
    // bound, until a later batch can turn it over.
    OpenFile();
    return;
  }
  OpenFile();
  if (file_.IsValid() && file_size_ >= options_.max_file_bytes) {
    GiveUp("cannot start a new log file; log lines go to standard output only");
  }
}

void LogFile::GiveUp(const std::string& problem) {
  file_.Reset();
  if (given_up_) return;
  given_up_ = true;
  if (options_.report_problem) {
    options_.report_problem(problem);
  } else {
    ReportOnStandardError(problem);
  }
}

}  // namespace kinly
