// kinly.exe as a black box: started from its folder, driven by the engine's
// scripted Dart side, observed through the script log, its exit code and its
// standard error.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runner/registration_record_test_support.h"
#include "testing/child_process.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace {

using kinly::test_support::ChildResult;
using kinly::test_support::ExecutableDirectory;
using kinly::test_support::ScriptedDartSide;

class KinlyEndToEndTest : public testing::Test {
 protected:
  // Runs kinly.exe from `directory` with `arguments` and `script`.
  ChildResult Run(const std::wstring& directory, const std::wstring& arguments,
                  const std::string& script) {
    return dart_.Run(directory + L"\\kinly.exe", arguments, directory, script);
  }

  std::string Log() const { return dart_.Log(); }

  ScriptedDartSide dart_;
};

TEST_F(KinlyEndToEndTest, PassesArgumentsAndEndsWithZeroWhenClosed) {
  const ChildResult result = Run(ExecutableDirectory(), L"a \"b c\" \"\"", "args\nquit\n");
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u) << result.errors;
  EXPECT_EQ(Log(), "args [\"a\",\"b c\",\"\"]\nquit\n");
}

TEST_F(KinlyEndToEndTest, RegistersEveryPluginInOrder) {
  // The stand-ins answer with their name and their place in the order of
  // registration; the bridge is built in and Sentry registers nothing.
  const std::vector<std::string> plugins = kinly::test_support::StandinPluginNames();
  std::string script;
  for (const std::string& plugin : plugins) script += "call kinly.standin/" + plugin + " null\n";
  // The built-in bridge answers on its channels.
  script += "send dev.flutter.pigeon.NimbusCoreHostApi.initializeCore -\n";
  script += "quit\n";

  const ChildResult result = Run(ExecutableDirectory(), L"", script);
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u) << result.errors;
  std::istringstream log(Log());
  std::string line;
  int previous_position = 0;
  for (const std::string& plugin : plugins) {
    ASSERT_TRUE(std::getline(log, line)) << plugin;
    const std::string expected = "reply kinly.standin/" + plugin + " [\"" + plugin + "\",";
    ASSERT_EQ(line.compare(0, expected.size(), expected), 0) << line;
    const int position = std::stoi(line.substr(expected.size()));
    EXPECT_GT(position, previous_position) << line;
    previous_position = position;
  }
  ASSERT_TRUE(std::getline(log, line));
  const std::string bridge = "reply dev.flutter.pigeon.NimbusCoreHostApi.initializeCore ";
  EXPECT_EQ(line.compare(0, bridge.size(), bridge), 0) << line;
  EXPECT_NE(line, bridge + "none") << "the bridge was not registered";
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, "quit");
}

TEST_F(KinlyEndToEndTest, EndsWithOneWhenViewCannotBeCreated) {
  // A shipped folder without data\app.so.
  const std::wstring shipped = dart_.File(L"shipped");
  const std::wstring built = ExecutableDirectory();
  ASSERT_TRUE(CreateDirectoryW(shipped.c_str(), nullptr));
  ASSERT_TRUE(kinly::test_support::CopyTree(built + L"\\kinly.exe", shipped + L"\\kinly.exe"));
  ASSERT_TRUE(kinly::test_support::CopyTree(built + L"\\data", shipped + L"\\data"));
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((built + L"\\*.dll").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    ASSERT_TRUE(kinly::test_support::CopyTree(built + L"\\" + entry.cFileName,
                                      shipped + L"\\" + entry.cFileName));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  ASSERT_TRUE(DeleteFileW((shipped + L"\\data\\app.so").c_str()));

  const ChildResult result = Run(shipped, L"", "args\nquit\n");
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_NE(result.errors.find("Failed to create view controller."), std::string::npos)
      << result.errors;
  // No frame was presented, so the script never ran and the window was never shown.
  EXPECT_EQ(Log(), "");
}

}  // namespace
