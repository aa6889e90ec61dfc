// Drives brio_helper_plugin.dll through the test hosts (testing/), which
// register it through its export, with scripts of the Dart side's calls, and
// checks the replies the script logged and the hosts' standard error.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flutter/engine/hex.h"
#include "testing/child_process.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace {

using kinly::test_support::BuiltProgram;
using kinly::test_support::ChildResult;
using kinly::test_support::CopyTree;
using kinly::test_support::ExecutableDirectory;
using kinly::test_support::ScriptedDartSide;
using kinly::test_support::TempDir;
using kinly::test_support::WithoutCarriageReturns;

constexpr wchar_t kManifestHost[] = L"brio_test_host_manifest.exe";
constexpr wchar_t kBareHost[] = L"brio_test_host_bare.exe";

constexpr char kUndecodable[] =
    "Unable to construct method call from message on channel brio_helper\n";

// A standard-codec method call as hex: the name as a string value (shorter
// than 254 bytes) and null arguments.
std::string MethodCallHex(const std::string& name) {
  std::vector<uint8_t> bytes = {0x07, static_cast<uint8_t>(name.size())};
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.push_back(0x00);
  return flutter_standin::ToHex(bytes.data(), bytes.size());
}

struct HostRun {
  ChildResult child;
  std::string log;     // the script's result lines
  std::string errors;  // standard error, without carriage returns
};

// Runs `host` (a path) with `arguments` and `script`, in a fresh working
// directory.
HostRun RunHost(const std::wstring& host, const std::wstring& arguments, const std::string& script) {
  ScriptedDartSide dart_side;
  HostRun run;
  run.child = dart_side.Run(host, arguments, dart_side.folder(), script);
  run.log = WithoutCarriageReturns(dart_side.Log());
  run.errors = WithoutCarriageReturns(run.child.errors);
  return run;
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
    const HostRun run = RunHost(BuiltProgram(c.host), L"", kVersionScript);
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
  const HostRun run = RunHost(BuiltProgram(kManifestHost), L"", script);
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
  const HostRun run = RunHost(BuiltProgram(kManifestHost), L"", script);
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
    const HostRun run = RunHost(BuiltProgram(kManifestHost), c.arguments, kVersionScript);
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
