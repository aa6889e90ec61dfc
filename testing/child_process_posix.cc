/*
 * Runs a child program with posix_spawn and talks to it over pipes: Start stores the pid and the
 * parent's pipe ends, which WaitForLine and Send then use until the destructor closes them. The
 * pid doubles as state. Wait, which Kill also goes through, sets it back to -1, so the destructor
 * kills only a child that nobody has waited for.
 */
#include "testing/child_process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kinly {
namespace test_support {

PosixChild::~PosixChild() {
  int status = 0;
  if (pid_ > 0) Kill(&status);
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

bool PosixChild::Start(const std::vector<std::string>& argv, bool with_input) {
  int input[2] = {-1, -1};
  int output[2];
  // The dup2 copies made below do not carry O_CLOEXEC, so the child keeps those and loses the
  // originals.
  if (with_input && pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(output, O_CLOEXEC) != 0) {
    if (with_input) {
      close(input[0]);
      close(input[1]);
    }
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_input) posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (with_input) close(input[0]);
  // While the parent held this write end, read would never report the end of output.
  close(output[1]);
  input_ = input[1];
  output_ = output[0];
  if (spawned != 0) pid_ = -1;
  return spawned == 0;
}

bool PosixChild::WaitForLine(const std::string& line) {
  const std::string wanted = line + "\n";
  std::string received;
  char byte = 0;
  while (received != wanted && read(output_, &byte, 1) == 1) {
    received += byte;
    // Dropping each other line whole means that "xready" does not pass for "ready".
    if (byte == '\n' && received != wanted) received.clear();
  }
  return received == wanted;
}

bool PosixChild::Send(char byte) { return write(input_, &byte, 1) == 1; }

bool PosixChild::Wait(int* status) {
  const pid_t waited = waitpid(pid_, status, 0);
  pid_ = -1;
  return waited >= 0;
}

bool PosixChild::Kill(int* status) {
  kill(pid_, SIGKILL);
  return Wait(status);
}

}  // namespace test_support
}  // namespace kinly
