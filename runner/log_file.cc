#include "runner/log_file.h"

#include <cstdio>
#include <cstdlib>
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

// The text with line breaks written as escapes, so a message stays one line.
void AppendOneLine(std::string* line, const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\n') {
      line->append("\\n");
    } else if (*text == '\r') {
      line->append("\\r");
    } else {
      line->push_back(*text);
    }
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

void LogFile::WriterLoop() {
  {
    // The file exists from the start, so a user finds it even before the
    // first line; opened here, never on a thread that logs.
    StdMutexLock file_lock(file_mutex_);
    if (!folder_.empty()) OpenFile();
  }
  for (;;) {
    ::WaitForSingleObject(wake_writer_.Get(), INFINITE);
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
  if (!file_.IsValid() && !OpenFile()) return;
  // Whole lines per file: before a line that would pass the bound, what is
  // pending goes out and the file is rotated.
  size_t start = 0;
  size_t position = 0;
  while (position < text.size()) {
    const size_t line_end = text.find('\n', position);
    const size_t next = line_end == std::string::npos ? text.size() : line_end + 1;
    const uint64_t pending = file_size_ + (position - start);
    if (pending > 0 && pending + (next - position) > options_.max_file_bytes) {
      if (!WriteBytes(text.data() + start, position - start)) return;
      start = position;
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
    // Keep the bound even when the earlier file is in the way: start over.
    ::DeleteFileW(path.c_str());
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
