// Test helper (Windows only): the stand-in engine's scripted Dart side, set up
// for one test. A fresh folder holds the script and the log of its result
// lines; the FLUTTER_STANDIN_SCRIPT and FLUTTER_STANDIN_LOG variables point
// an engine at them, in this process (an engine created in the test) or in a
// program started with Run (which inherits them).

#ifndef TESTING_SCRIPTED_DART_SIDE_H_
#define TESTING_SCRIPTED_DART_SIDE_H_

#include <filesystem>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kinly {
namespace test_support {

// One at a time per process: the variables are process-wide. Not thread-safe.
class ScriptedDartSide {
 public:
  // Makes the folder and points FLUTTER_STANDIN_LOG at its log; no script
  // until UseScript.
  ScriptedDartSide();
  // Removes both variables, then the folder with everything in it.
  ~ScriptedDartSide();
  ScriptedDartSide(const ScriptedDartSide&) = delete;
  ScriptedDartSide& operator=(const ScriptedDartSide&) = delete;

  // Writes `script` and points FLUTTER_STANDIN_SCRIPT at it. False, failing
  // the running test, when it cannot be written.
  bool UseScript(const std::string& script);

  // Removes FLUTTER_STANDIN_LOG, so that the engine writes its result lines
  // to standard output.
  void LogToStandardOutput();

  // The result lines written so far, bytes as written; empty when none.
  std::string Log() const;
  // Deletes the log, so that Log() shows only the lines written after.
  void ClearLog();

  // The folder (for other files of the test) and a name inside it.
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path File(const std::filesystem::path& name) const { return folder_.File(name); }

  // Writes `script`, then runs `program` (a full path) with `arguments`
  // (already quoted; may be empty) in `working_directory` and waits for it to
  // end (see RunChild). A program that does not start or end fails the
  // running test.
  ChildResult Run(const std::wstring& program, const std::wstring& arguments,
                  const std::wstring& working_directory, const std::string& script);

 private:
  const TempDir folder_;
};

// `name` in the folder of the running test program, where the build puts the
// programs a test starts.
std::wstring BuiltProgram(const std::wstring& name);

// `text` without carriage returns (a child's output has CR LF line ends).
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_SCRIPTED_DART_SIDE_H_
