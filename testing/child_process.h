// Test helpers (Windows only): run a program as a child process and collect
// what it wrote, or start one and wait for its signal; and find the running
// test's own folder.

#ifndef TESTING_CHILD_PROCESS_H_
#define TESTING_CHILD_PROCESS_H_

#include <windows.h>

#include <string>

#include "base/executable_directory.h"
#include "base/unique_handle.h"

namespace kinly {
namespace test_support {

struct ChildResult {
  bool started = false;   // CreateProcessW succeeded
  bool finished = false;  // ended before the safety limit
  DWORD exit_code = 0;    // meaningful only when finished
  std::string output;     // standard output, bytes as written
  std::string errors;     // standard error, bytes as written
};

// Runs `command_line` (program path first, quoted as needed) in
// `working_directory` (empty: the current one), with the parent's environment
// (set variables with SetEnvironmentVariableW before the call) and no standard
// input, and waits for it to end. A child still running after a generous
// safety limit is ended and reported as not finished; the limit guards against
// hangs only. Blocks the calling thread; any thread may call it.
ChildResult RunChild(const std::wstring& command_line,
                     const std::wstring& working_directory = std::wstring());

// A child started by StartChild, still running (or ended by itself).
struct StartedChild {
  UniqueHandle process;  // empty when the start failed
  UniqueHandle output;   // read end of the pipe that is its standard output
};

// Starts `command_line` (program path first) with the parent's environment,
// no standard input, standard output into a pipe and the parent's standard
// error, and returns at once. The caller ends it (e.g. TerminateProcess) or
// waits for it.
StartedChild StartChild(const std::wstring& command_line);

// Reads the child's output until the line `line` (followed by a line feed)
// has arrived, as the child's signal that it reached a point. False when the
// output ends (the child ended) before that.
bool WaitForLine(HANDLE output, const std::string& line);

// The directory of the running executable (base/executable_directory.h).
using ::kinly::ExecutableDirectory;

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_CHILD_PROCESS_H_
