// Drives the engine's test host as a child process with scripts and checks
// what the scripted Dart side and the host wrote.

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "testing/child_process.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace {

using kinly::test_support::BuiltProgram;
using kinly::test_support::ChildResult;
using kinly::test_support::CopyTree;
using kinly::test_support::ExecutableDirectory;
using kinly::test_support::ReadFileBytes;
using kinly::test_support::ScriptedDartSide;
using kinly::test_support::TempDir;
using kinly::test_support::WithoutCarriageReturns;

struct HostRun {
  DWORD exit_code = 0xffffffff;
  std::string script_log;  // FLUTTER_STANDIN_LOG
  std::string host_log;    // ENGINE_TEST_HOST_LOG
  std::string standard_output;
  std::string standard_error;
};

// Runs `host_exe` with `arguments` (already quoted) and `script`, in a working
// directory other than the executable's. With `log_to_file` false the script's
// lines go to the host's standard output.
HostRun RunHost(const std::wstring& host_exe, const std::wstring& arguments,
                const std::string& script, bool log_to_file = true) {
  ScriptedDartSide dart_side;
  if (!log_to_file) dart_side.LogToStandardOutput();
  const std::filesystem::path host_log = dart_side.File(L"host.log");
  SetEnvironmentVariableW(L"ENGINE_TEST_HOST_LOG", host_log.c_str());
  const ChildResult child = dart_side.Run(host_exe, arguments, dart_side.folder(), script);
  SetEnvironmentVariableW(L"ENGINE_TEST_HOST_LOG", nullptr);
  HostRun run;
  if (child.started && child.finished) run.exit_code = child.exit_code;
  run.script_log = dart_side.Log();
  run.host_log = ReadFileBytes(host_log);
  run.standard_output = WithoutCarriageReturns(child.output);
  run.standard_error = WithoutCarriageReturns(child.errors);
  return run;
}

std::wstring TestHost() { return BuiltProgram(L"engine_test_host.exe"); }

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
  const TempDir install;
  const std::wstring source = ExecutableDirectory();
  CreateDirectoryW(install.File(L"data").c_str(), nullptr);
  for (const wchar_t* file :
       {L"engine_test_host.exe", L"flutter_windows.dll", L"data\\app.so", L"data\\icudtl.dat"}) {
    ASSERT_TRUE(CopyTree(source + L"\\" + file, install.File(file)));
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
