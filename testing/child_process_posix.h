// Test helper (POSIX): a program started as a child process with its standard
// output (and, when asked, its standard input) on pipes, for tests that wait
// for the child's signal line, let it go on or end it where it stands.

#ifndef TESTING_CHILD_PROCESS_POSIX_H_
#define TESTING_CHILD_PROCESS_POSIX_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace kinly {
namespace test_support {

class PosixChild {
 public:
  PosixChild() = default;
  // Kills the child if it still runs and waits for it.
  ~PosixChild();

  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  // Starts `argv[0]` with `argv` as its arguments and the parent's
  // environment; standard input from a pipe to this object when
  // `with_input`, else the parent's. False when it could not be started.
  // Call once per object.
  bool Start(const std::vector<std::string>& argv, bool with_input);

  // Reads the child's output until the line `line` (followed by a line feed)
  // has arrived; false when the output ends (the child ended) before that.
  // The output stays open until the child has ended, so that what the child
  // prints later does not end it.
  bool WaitForLine(const std::string& line);

  // Writes `byte` to the child's standard input.
  bool Send(char byte);

  // Waits for the child to end and stores its wait status in `*status`;
  // false when it cannot be waited for.
  bool Wait(int* status);

  // Ends the child with SIGKILL, then as Wait.
  bool Kill(int* status);

 private:
  pid_t pid_ = -1;
  int input_ = -1;   // write end of the child's standard input
  int output_ = -1;  // read end of the child's standard output
};

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_CHILD_PROCESS_POSIX_H_
