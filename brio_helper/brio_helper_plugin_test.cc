// Drives brio_helper_plugin.dll through the test hosts (testing/), which
// register it through its export, with scripts of the Dart side's calls, and
// checks the replies the script logged and the hosts' standard error.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using kinly::testing::ChildResult;
using kinly::testing::CopyTree;
using kinly::testing::ExecutableDirectory;
using kinly::testing::ReadFileBytes;
using kinly::testing::RunChild;
using kinly::testing::TempDir;
using kinly::testing::WriteFileBytes;

constexpr wchar_t kManifestHost[] = L"brio_test_host_manifest.exe";
constexpr wchar_t kBareHost[] = L"brio_test_host_bare.exe";

constexpr char kUndecodable[] =
    "Unable to construct method call from message on channel brio_helper\n";

std::string Without(std::string text, char removed) {
  std::string result;
  for (const char c : text) {
    if (c != removed) result.push_back(c);
  }
  return result;
}

// A standard-codec method call as hex: the name as a string value (shorter
// than 254 bytes) and null arguments.
std::string MethodCallHex(const std::string& name) {
  std::string hex = "07";
  char byte[3];
  std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned>(name.size()) & 0xffu);
  hex += byte;
  for (const char c : name) {
    std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned char>(c));
    hex += byte;
  }
  return hex + "00";
}

struct HostRun {
  ChildResult child;
  std::string log;     // the script's result lines
  std::string errors;  // standard error, without carriage returns
};

// Runs `host` (a path) with `arguments` and `script`, in a fresh working
// directory.
HostRun RunHost(const std::wstring& host, const std::wstring& arguments, const std::string& script) {
  const TempDir work;
  const std::wstring script_path = work.File(L"script.txt");
  const std::wstring log_path = work.File(L"script.log");
  HostRun run;
  EXPECT_TRUE(WriteFileBytes(script_path, script));
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", script_path.c_str());
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", log_path.c_str());
  run.child =
      RunChild(L"\"" + host + L"\"" + (arguments.empty() ? L"" : L" ") + arguments, work.path());
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", nullptr);
  run.log = Without(ReadFileBytes(log_path), '\r');
  run.errors = Without(run.child.errors, '\r');
  EXPECT_TRUE(run.child.started);
  EXPECT_TRUE(run.child.finished);
  return run;
}

std::wstring BuiltHost(const wchar_t* name) {
  return ExecutableDirectory() + L"\\" + name;
}

const char kVersionScript[] = "method brio_helper getPlatformVersion null\nquit\n";

std::string VersionReply(const std::string& text) {
  return "result brio_helper {\"success\":\"" + text + "\"}\n";
}

TEST(BrioHelperPluginTest, ManifestDeclaringWindows10DecidesTheReply) {
  struct Case {
    const wchar_t* host;
    const char* expected;
  };
  // Without the declaration the system reports 6.2 to the process.
  for (const Case& c : {Case{kManifestHost, "Windows 10+"}, Case{kBareHost, "Windows 8"}}) {
    SCOPED_TRACE(c.expected);
    const HostRun run = RunHost(BuiltHost(c.host), L"", kVersionScript);
    EXPECT_EQ(run.child.exit_code, 0u);
    EXPECT_EQ(run.log, VersionReply(c.expected) + "quit\n");
    EXPECT_EQ(run.errors, "");
  }
}

TEST(BrioHelperPluginTest, OnlyTheExactNameIsImplementedAndArgumentsAreIgnored) {
  const std::string script =
      "method brio_helper getPlatformVersion null\n"
      "method brio_helper getPlatformVersion {\"ignored\":[1,2.5,\"x\"]}\n"
      "method brio_helper getPlatformVersion \"text\"\n"
      "method brio_helper getplatformversion null\n"
      "method brio_helper GETPLATFORMVERSION null\n"
      "method brio_helper getPlatformVersio null\n"
      "method brio_helper getPlatformVersionX null\n"
      "method brio_helper listVersions null\n"
      // Blanks around the name need the raw form; the first line shows that
      // the encoding is a valid call.
      "send brio_helper " + MethodCallHex("getPlatformVersion") + "\n"
      "send brio_helper " + MethodCallHex("getPlatformVersion ") + "\n"
      "send brio_helper " + MethodCallHex(" getPlatformVersion") + "\n"
      "send brio_helper " + MethodCallHex("") + "\n"
      "quit\n";
  const HostRun run = RunHost(BuiltHost(kManifestHost), L"", script);
  EXPECT_EQ(run.child.exit_code, 0u);
  const std::string not_implemented = "result brio_helper {\"notImplemented\":true}\n";
  EXPECT_EQ(run.log,
            VersionReply("Windows 10+") + VersionReply("Windows 10+") +
                VersionReply("Windows 10+") + not_implemented + not_implemented +
                not_implemented + not_implemented + not_implemented +
                // success envelope: 00, then the string "Windows 10+"
                "reply brio_helper 00070b57696e646f77732031302b\n" +
                "reply brio_helper -\n"
                "reply brio_helper -\n"
                "reply brio_helper -\n"
                "quit\n");
  EXPECT_EQ(run.errors, "");
}

TEST(BrioHelperPluginTest, UndecodableMessageIsAnsweredNotImplemented) {
  const std::string script =
      "send brio_helper -\n"                                               // empty
      "send brio_helper 0100\n"                                            // name is not a string
      "send brio_helper " + MethodCallHex("getPlatformVersion") + "ff\n"   // bytes left over
      "send brio_helper 0714676574\n"                                      // name cut short
      "method brio_helper getPlatformVersion null\n"                       // still answered
      "quit\n";
  const HostRun run = RunHost(BuiltHost(kManifestHost), L"", script);
  EXPECT_EQ(run.child.exit_code, 0u);
  EXPECT_EQ(run.log,
            "reply brio_helper -\n"
            "reply brio_helper -\n"
            "reply brio_helper -\n"
            "reply brio_helper -\n" +
                VersionReply("Windows 10+") + "quit\n");
  EXPECT_EQ(run.errors, std::string(kUndecodable) + kUndecodable + kUndecodable + kUndecodable);
}

TEST(BrioHelperPluginTest, RegistrationVariants) {
  struct Case {
    const wchar_t* arguments;
    const char* expected_log;
  };
  const std::string answered = VersionReply("Windows 10+") + "quit\n";
  // A second registration replaces the handler (one answer per call); a null
  // registrar installs nothing and does not bring the host down.
  const Case cases[] = {
      {L"--register-twice", answered.c_str()},
      {L"--null-registrar", "result brio_helper none\nquit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    const HostRun run = RunHost(BuiltHost(kManifestHost), c.arguments, kVersionScript);
    EXPECT_EQ(run.child.exit_code, 0u);
    EXPECT_EQ(run.log, c.expected_log);
    EXPECT_EQ(run.errors, "");
  }
}

// ---- older systems ----
//
// Wine reports a per-program Windows version from
// HKCU\Software\Wine\AppDefaults\<program file name>, Version. The hosts are
// copied under names of their own, so the setting reaches nothing else.

bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\";

// Deletes the AppDefaults keys of the given program names when destroyed.
class ScopedProgramVersions {
 public:
  explicit ScopedProgramVersions(std::vector<std::wstring> programs)
      : programs_(std::move(programs)) {}
  ~ScopedProgramVersions() {
    for (const std::wstring& program : programs_) {
      RegDeleteTreeW(HKEY_CURRENT_USER, (kAppDefaults + program).c_str());
    }
  }
  ScopedProgramVersions(const ScopedProgramVersions&) = delete;
  ScopedProgramVersions& operator=(const ScopedProgramVersions&) = delete;

  static bool Set(const std::wstring& program, const wchar_t* version) {
    const DWORD bytes = static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, (kAppDefaults + program).c_str(), L"Version",
                           REG_SZ, version, bytes) == ERROR_SUCCESS;
  }

 private:
  std::vector<std::wstring> programs_;
};

TEST(BrioHelperPluginTest, ReplyFollowsTheReportedWindowsVersion) {
  if (!RunsUnderWine()) GTEST_SKIP() << "sets the reported version through Wine's registry";

  const TempDir install;
  const std::wstring built = ExecutableDirectory();
  const std::wstring manifest_copy = L"brio_versioned_manifest_host.exe";
  const std::wstring bare_copy = L"brio_versioned_bare_host.exe";
  ASSERT_TRUE(CopyTree(built + L"\\" + kManifestHost, install.File(manifest_copy)));
  ASSERT_TRUE(CopyTree(built + L"\\" + kBareHost, install.File(bare_copy)));
  for (const wchar_t* file : {L"flutter_windows.dll", L"brio_helper_plugin.dll", L"data"}) {
    ASSERT_TRUE(CopyTree(built + L"\\" + file, install.File(file)));
  }
  ScopedProgramVersions versions({manifest_copy, bare_copy});

  struct Case {
    const std::wstring* host;
    const wchar_t* version;
    const char* expected;
  };
  const Case cases[] = {
      {&manifest_copy, L"win11", "Windows 10+"},
      {&manifest_copy, L"win10", "Windows 10+"},
      {&bare_copy, L"win10", "Windows 8"},
      {&manifest_copy, L"win81", "Windows 8"},
      {&bare_copy, L"win81", "Windows 8"},
      {&bare_copy, L"win8", "Windows 8"},
      {&manifest_copy, L"win7", "Windows 7"},
      {&bare_copy, L"win7", "Windows 7"},
      {&bare_copy, L"vista", "Windows "},
      {&bare_copy, L"winxp64", "Windows "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host->begin(), c.host->end()) + " as " +
                 std::string(c.version, c.version + wcslen(c.version)));
    ASSERT_TRUE(ScopedProgramVersions::Set(*c.host, c.version));
    const HostRun run = RunHost(install.File(*c.host), L"", kVersionScript);
    EXPECT_EQ(run.child.exit_code, 0u);
    EXPECT_EQ(run.log, VersionReply(c.expected) + "quit\n");
  }
}

}  // namespace
