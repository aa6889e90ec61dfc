/*
 * Runs programs for tests in two ways. `RunChild` sends the child's output to temporary files,
 * waits for the end and then reads them, so a child that writes a lot cannot block on a full pipe.
 * `StartChild` returns while the child runs and hands over the read end of a pipe, which
 * `WaitForLine` reads for a signal. Both ways depend on the parent closing its own copies of the
 * write handles.
 */
#include "testing/child_process.h"

#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace kinly {
namespace test_support {
namespace {

// Only a guard against a hung child; results never depend on it.
constexpr DWORD kSafetyLimitMs = 120000;

// A new, empty file under the temporary folder.
std::wstring TemporaryFileName() {
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  // The 0 asks the system for a unique name and makes it create the file, which reserves the name.
  GetTempFileNameW(folder, L"knl", 0, file);
  return file;
}

UniqueHandle OpenInheritableForWriting(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  // Being inheritable is what lets the handle reach the child, together with the TRUE passed to
  // CreateProcessW.
  attributes.bInheritHandle = TRUE;
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ChildResult RunChild(const std::wstring& command_line, const std::wstring& working_directory) {
  ChildResult result;
  const std::wstring out_path = TemporaryFileName();
  const std::wstring err_path = TemporaryFileName();
  {
    UniqueHandle out = OpenInheritableForWriting(out_path);
    UniqueHandle err = OpenInheritableForWriting(err_path);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to its command line, so it gets a writable copy; the copied range
    // has no terminator, hence the added one.
    std::vector<wchar_t> mutable_command(command_line.begin(), command_line.end());
    mutable_command.push_back(L'\0');
    result.started =
        CreateProcessW(nullptr, mutable_command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       working_directory.empty() ? nullptr : working_directory.c_str(), &startup,
                       &process) != FALSE;
    if (result.started) {
      UniqueHandle process_handle(process.hProcess);
      UniqueHandle thread_handle(process.hThread);
      // Only the child may hold the write ends now, so the files are complete
      // once it ends.
      out.Reset();
      err.Reset();
      if (WaitForSingleObject(process_handle.Get(), kSafetyLimitMs) == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(process_handle.Get(), &result.exit_code);
      } else {
        TerminateProcess(process_handle.Get(), 255);
        // Termination is asynchronous; waiting for the real end means the child no longer writes
        // when the files are read. `finished` stays false and the 255 is not reported.
        WaitForSingleObject(process_handle.Get(), INFINITE);
      }
    }
  }
  // Read only after the block above has closed the handles, also when the start failed; then both
  // texts are normally empty.
  result.output = ReadFileBytes(out_path);
  result.errors = ReadFileBytes(err_path);
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return result;
}

StartedChild StartChild(const std::wstring& command_line) {
  StartedChild child;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.bInheritHandle = TRUE;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &attributes, 0)) return child;
  UniqueHandle output(read_end);
  UniqueHandle child_output(write_end);
  // Only the child gets the write end.
  SetHandleInformation(output.Get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = child_output.Get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> mutable_command(command_line.begin(), command_line.end());
  mutable_command.push_back(L'\0');
  if (!CreateProcessW(nullptr, mutable_command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    // Both handles in `child` are still empty here, and the pipe ends are closed by their owners.
    return child;
  }
  UniqueHandle(process.hThread).Reset();
  child.process = UniqueHandle(process.hProcess);
  child.output = std::move(output);
  // `child_output` is closed on return. If the parent kept this write end, reading would never see
  // the end of the output and `WaitForLine` could hang after the child has ended.
  return child;
}

bool WaitForLine(HANDLE output, const std::string& line) {
  std::string received;
  const std::string wanted = line + "\n";
  char byte = 0;
  DWORD read = 0;
  // One byte at a time, so that nothing after the wanted line is consumed and a later call can go
  // on from there. At the end of the pipe ReadFile fails, which ends the loop.
  while (ReadFile(output, &byte, 1, &read, nullptr) && read == 1) {
    if (byte == '\r') continue;
    received += byte;
    if (byte == '\n') {
      // Compares whole lines: for `ready`, the input "ready\r\n" matches because the carriage
      // return was dropped, while "not ready\n" does not.
      if (received == wanted) return true;
      received.clear();
    }
  }
  return false;
}

}  // namespace test_support
}  // namespace kinly
