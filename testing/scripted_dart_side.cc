/*
 * Steers an engine through two process-wide environment variables that hold file paths in the
 * object's own temporary folder. The constructor starts with a log path and no script, UseScript
 * adds the script, and Run does that before it starts a child and checks how the child ended. Log
 * and ClearLog work on the file in the folder, so they see nothing that goes to standard output.
 */
#include "testing/scripted_dart_side.h"

#include <windows.h>

#include "gtest/gtest.h"

namespace kinly {
namespace test_support {
namespace {

constexpr wchar_t kScriptVariable[] = L"FLUTTER_STANDIN_SCRIPT";
constexpr wchar_t kLogVariable[] = L"FLUTTER_STANDIN_LOG";

}  // namespace

ScriptedDartSide::ScriptedDartSide() {
  SetEnvironmentVariableW(kScriptVariable, nullptr);
  SetEnvironmentVariableW(kLogVariable, File(L"log.txt").c_str());
}

ScriptedDartSide::~ScriptedDartSide() {
  // This body runs before the folder member is destroyed, so the variables never name deleted
  // files.
  SetEnvironmentVariableW(kScriptVariable, nullptr);
  SetEnvironmentVariableW(kLogVariable, nullptr);
}

bool ScriptedDartSide::UseScript(const std::string& script) {
  const std::filesystem::path path = File(L"script.txt");
  if (!WriteFileBytes(path, script)) return false;
  // Set only once the file is written; after a failed write the variable keeps its earlier state.
  SetEnvironmentVariableW(kScriptVariable, path.c_str());
  return true;
}

void ScriptedDartSide::LogToStandardOutput() { SetEnvironmentVariableW(kLogVariable, nullptr); }

std::string ScriptedDartSide::Log() const { return ReadFileBytes(File(L"log.txt")); }

void ScriptedDartSide::ClearLog() { DeleteFileW(File(L"log.txt").c_str()); }

ChildResult ScriptedDartSide::Run(const std::wstring& program, const std::wstring& arguments,
                                  const std::wstring& working_directory,
                                  const std::string& script) {
  UseScript(script);
  const ChildResult result =
      RunChild(L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" ") + arguments,
               working_directory);
  EXPECT_TRUE(result.started) << "cannot start the program";
  // Passes for a program that never started, so that case is reported once, by the check above.
  EXPECT_TRUE(!result.started || result.finished) << "the program did not end";
  return result;
}

std::wstring BuiltProgram(const std::wstring& name) {
  return ExecutableDirectory() + L"\\" + name;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c != '\r') result.push_back(c);
  }
  return result;
}

}  // namespace test_support
}  // namespace kinly
