// Drives the engine's test host as a child process with scripts and checks
// what the scripted Dart side and the host wrote.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using ScopedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Upper bound for a host run, so that a broken host fails the test instead of
// hanging it; a healthy run takes well under a second.
constexpr DWORD kRunLimitMs = 120000;

std::wstring ThisDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring result(path, length);
  return result.substr(0, result.find_last_of(L'\\'));
}

std::string ReadFile(const std::wstring& path) {
  std::string text;
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return text;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, read);
  std::fclose(file);
  return text;
}

void WriteFile(const std::wstring& path, const std::string& text) {
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

std::string WithoutCarriageReturns(std::string text) {
  std::string result;
  for (const char c : text) {
    if (c != '\r') result.push_back(c);
  }
  return result;
}

// A fresh, empty directory under the temp folder, deleted with its files
// (one level of subdirectories) at the end of the test.
class TempDirectory {
 public:
  TempDirectory() {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"kinly_engine_test_" + std::to_wstring(GetCurrentProcessId()) +
            L"_" + std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempDirectory() { RemoveTree(path_); }

  const std::wstring& path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  static void RemoveTree(const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = directory + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(directory.c_str());
  }

  std::wstring path_;
};

struct HostRun {
  DWORD exit_code = 0xffffffff;
  std::string script_log;  // FLUTTER_STANDIN_LOG
  std::string host_log;    // ENGINE_TEST_HOST_LOG
  std::string standard_output;
  std::string standard_error;
};

ScopedHandle InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
  return ScopedHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs `host_exe` with `arguments` (already quoted) and `script`, in a working
// directory other than the executable's. With `log_to_file` false the script's
// lines go to the host's standard output.
HostRun RunHost(const std::wstring& host_exe, const std::wstring& arguments,
                const std::string& script, bool log_to_file = true) {
  TempDirectory work;
  HostRun run;
  WriteFile(work.File(L"script.txt"), script);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", work.File(L"script.txt").c_str());
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG",
                          log_to_file ? work.File(L"script.log").c_str() : nullptr);
  SetEnvironmentVariableW(L"ENGINE_TEST_HOST_LOG", work.File(L"host.log").c_str());

  {
    ScopedHandle out = InheritableFile(work.File(L"stdout.txt"));
    ScopedHandle err = InheritableFile(work.File(L"stderr.txt"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    std::wstring command_line = L"\"" + host_exe + L"\"" + (arguments.empty() ? L"" : L" ") + arguments;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(host_exe.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, work.path().c_str(), &startup, &process);
    EXPECT_TRUE(started) << "cannot start the test host, error " << GetLastError();
    if (started) {
      ScopedHandle process_handle(process.hProcess);
      ScopedHandle thread_handle(process.hThread);
      if (WaitForSingleObject(process.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "the test host did not end";
      }
      GetExitCodeProcess(process.hProcess, &run.exit_code);
    }
  }
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", nullptr);
  SetEnvironmentVariableW(L"ENGINE_TEST_HOST_LOG", nullptr);
  run.script_log = ReadFile(work.File(L"script.log"));
  run.host_log = ReadFile(work.File(L"host.log"));
  run.standard_output = WithoutCarriageReturns(ReadFile(work.File(L"stdout.txt")));
  run.standard_error = WithoutCarriageReturns(ReadFile(work.File(L"stderr.txt")));
  return run;
}

std::wstring TestHost() { return ThisDirectory() + L"\\engine_test_host.exe"; }

TEST(EngineHostTest, ScriptCommandsWriteTheirResultLines) {
  const std::string script =
      "# every command once, with the replies of the test plugin\n"
      "args\n"
      "\n"
      "send kinly/nobody 0102\n"
      "send kinly/echo 00ff7F\n"
      "send kinly/echo -\n"
      "send kinly/echo_twice 0a\n"
      "call kinly/echo [1, 2147483648, -1.5, \"b c\\u00e9\", null, {\"$uint8\":[1,2]}, "
      "{\"$custom\":128,\"value\":{\"k\":[true]}}, {\"z\":1,\"a\":false}]\n"
      "call kinly/nobody 1\n"
      "method kinly/echo_method greet {\"name\":\"kinly\"}\n"
      "method kinly/echo_method fail [1]\n"
      "method kinly/echo_method missing null\n"
      "method kinly/nobody greet null\n"
      "bogus line\n"
      "send kinly/echo 0\n"
      "wait 1\n"
      "fonts\n"
      "quit\n";
  const HostRun run = RunHost(TestHost(), L"a \"b c\" \"\"", script);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.script_log,
            "args [\"a\",\"b c\",\"\"]\n"
            "reply kinly/nobody none\n"
            "reply kinly/echo 00ff7f\n"
            "reply kinly/echo -\n"
            "reply kinly/echo_twice 0a\n"
            "reply kinly/echo [1,2147483648,-1.5,\"b c\xc3\xa9\",null,{\"$uint8\":[1,2]},"
            "{\"$custom\":128,\"value\":{\"k\":[true]}},{\"a\":false,\"z\":1}]\n"
            "reply kinly/nobody none\n"
            "result kinly/echo_method {\"success\":{\"name\":\"kinly\"}}\n"
            "result kinly/echo_method {\"error\":[\"echo_failed\",\"asked to fail\",[1]]}\n"
            "result kinly/echo_method {\"notImplemented\":true}\n"
            "result kinly/nobody none\n"
            "error 14 unknown command 'bogus'\n"
            "error 15 invalid hex '0'\n"
            "wait 1\n"
            "fonts 0\n"
            "quit\n");
  // Hidden until the next-frame callback shows it; the registrar is dropped
  // with its handler at shutdown.
  EXPECT_EQ(run.host_log,
            "visible-before-callback 0\n"
            "visible-after-callback 1\n"
            "plugin-destroyed\n");
  EXPECT_EQ(run.standard_error, "");
}

TEST(EngineHostTest, WithoutLogFileResultsGoToStandardOutput) {
  const HostRun run = RunHost(TestHost(), L"", "args\nquit\n", /*log_to_file=*/false);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.standard_output, "args []\nquit\n");
}

TEST(EngineHostTest, ResponseAfterShutdownIsDropped) {
  // The host keeps this message unanswered, closes its window and answers it
  // after the engine has gone: the messenger reports itself unavailable and
  // nothing reaches the script.
  const HostRun run = RunHost(TestHost(), L"", "send kinly/close_pending 01\nargs\n");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.script_log, "");
  EXPECT_EQ(run.host_log,
            "visible-before-callback 0\n"
            "visible-after-callback 1\n"
            "plugin-destroyed\n"
            "late-reply available=0\n");
}

TEST(EngineHostTest, MissingProjectFileRefusesTheView) {
  // A copy of the host with its data/ folder, which runs as it is.
  TempDirectory install;
  const std::wstring source = ThisDirectory();
  for (const wchar_t* file : {L"engine_test_host.exe", L"flutter_windows.dll"}) {
    ASSERT_TRUE(CopyFileW((source + L"\\" + file).c_str(), install.File(file).c_str(), FALSE));
  }
  CreateDirectoryW(install.File(L"data").c_str(), nullptr);
  for (const wchar_t* file : {L"data\\app.so", L"data\\icudtl.dat"}) {
    ASSERT_TRUE(CopyFileW((source + L"\\" + file).c_str(), install.File(file).c_str(), FALSE));
  }
  const std::wstring assets = install.File(L"data\\flutter_assets");
  CreateDirectoryW(assets.c_str(), nullptr);
  const std::wstring host = install.File(L"engine_test_host.exe");
  ASSERT_EQ(RunHost(host, L"", "quit\n").exit_code, 0u);

  // Each of the three missing, in turn.
  for (const wchar_t* missing : {L"data\\app.so", L"data\\icudtl.dat", L"data\\flutter_assets"}) {
    SCOPED_TRACE(std::string(missing, missing + wcslen(missing)));
    const std::wstring path = install.File(missing);
    const std::wstring aside = path + L".aside";
    ASSERT_TRUE(MoveFileW(path.c_str(), aside.c_str()));
    const HostRun run = RunHost(host, L"", "args\nquit\n");
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.standard_error, "Failed to create view controller.\n");
    EXPECT_EQ(run.script_log, "");
    EXPECT_EQ(run.host_log, "");
    ASSERT_TRUE(MoveFileW(aside.c_str(), path.c_str()));
  }
}

}  // namespace
