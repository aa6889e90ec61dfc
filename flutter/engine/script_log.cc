/*
 * Sends lines to a file the log owns or, without one, to whatever `stdout` is at the time,
 * flushing after each line.
 */
#include "flutter/engine/script_log.h"

#include "flutter/engine/win32_util.h"

namespace flutter_standin {

ScriptLog::ScriptLog(const std::wstring& path) {
  if (path.empty()) return;
  file_ = _wfopen(path.c_str(), L"wb");
  if (!file_) {
    std::fprintf(stderr, "flutter engine: cannot open the script log %s; using standard output\n",
                 WideToUtf8(path).c_str());
    std::fflush(stderr);
  }
}

ScriptLog::~ScriptLog() {
  if (file_) std::fclose(file_);
}

void ScriptLog::WriteLine(const std::string& line) {
  std::FILE* out = file_ ? file_ : stdout;
  // The length is explicit, so null bytes within the line are written too.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace flutter_standin
