// Where the script's result lines go: the file named by FLUTTER_STANDIN_LOG,
// else standard output. Each line is flushed as soon as it is written, so a
// reader sees every finished command even if the process dies.

#ifndef FLUTTER_ENGINE_SCRIPT_LOG_H_
#define FLUTTER_ENGINE_SCRIPT_LOG_H_

#include <cstdio>
#include <memory>
#include <string>

namespace flutter_standin {

class ScriptLog {
 public:
  // Truncates and opens `path` (UTF-16); an empty path means standard output,
  // taken at each write so that it follows a re-opened stream. When the file
  // cannot be opened, writes a diagnostic to standard error and uses standard
  // output instead.
  explicit ScriptLog(const std::wstring& path);
  ~ScriptLog();

  ScriptLog(const ScriptLog&) = delete;
  ScriptLog& operator=(const ScriptLog&) = delete;

  // Writes `line` and a line feed (LF only, also in the file).
  void WriteLine(const std::string& line);

 private:
  std::FILE* file_ = nullptr;  // owned; null for standard output
};

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_SCRIPT_LOG_H_
