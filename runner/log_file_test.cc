#include "runner/log_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace kinly {
namespace {

using nimbus::LogLevel;
using test_support::ReadFileBytes;
using test_support::TempDir;

// Records what the default line writer hands to standard output and the
// debugger.
class RecordingOutput : public nimbus::LogOutput {
 public:
  void WriteStandardOutput(const char* prefix, const char* text) override {
    standard_output += std::string(prefix) + text + "\n";
  }
  void WriteDebugger(const char* line) override { debugger += std::string(line) + "\n"; }
  std::string standard_output;
  std::string debugger;
};

struct Message {
  LogLevel level;
  std::string text;
};

// What the default callback writes for `messages`, into `output`.
void WriteAsDefault(const std::vector<Message>& messages, nimbus::LogOutput& output) {
  for (const Message& m : messages) {
    if (m.level >= nimbus::LogGetLevel()) nimbus::WriteDefaultLogLine(m.level, m.text.c_str(), output);
  }
}

void LogAll(const std::vector<Message>& messages) {
  for (const Message& m : messages) nimbus::LogMessage(m.level, "%s", m.text.c_str());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// The file's lines without their time stamps, each checked for one.
std::string WithoutTimes(const std::string& file) {
  static const std::regex kTime("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z ");
  std::string text;
  for (const std::string& line : Lines(file)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(line, match, kTime)) << line;
    text += (match.empty() ? line : line.substr(match.length())) + "\n";
  }
  return text;
}

// Counts the problems a log file reports.
struct Problems {
  LogFile::Options Options() {
    LogFile::Options options;
    options.report_problem = [this](const std::string& problem) { reported.push_back(problem); };
    return options;
  }
  std::vector<std::string> reported;
};

const std::vector<Message> kMessages = {
    {nimbus::kLogLevelInfo, "first"},
    {nimbus::kLogLevelDebug, "below the level: nowhere"},
    {nimbus::kLogLevelError, "Unable to load Nimbus app options ([x] are missing or malformed)"},
    {nimbus::kLogLevelWarning, "na\xC3\xAFve \xE2\x98\x83 UTF-8"},
    {static_cast<LogLevel>(9), "a level outside the table has no prefix"},
    {nimbus::kLogLevelInfo, std::string(510, 'x')},  // the longest text the log keeps
    {nimbus::kLogLevelInfo, "last"},
};

TEST(LogFileTest, WritesEachLineInOrderWithTheTextOfStandardOutput) {
  TempDir folder;
  RecordingOutput output;
  Problems problems;
  {
    LogFile file(folder.path().wstring(), output, problems.Options());
    file.Install();
    LogAll(kMessages);
    file.Uninstall();
    file.Flush();
  }
  RecordingOutput expected;
  WriteAsDefault(kMessages, expected);
  EXPECT_EQ(output.standard_output, expected.standard_output);
  EXPECT_EQ(output.debugger, expected.debugger);
  EXPECT_EQ(WithoutTimes(ReadFileBytes(folder.File("kinly.log"))), expected.standard_output);
  EXPECT_TRUE(problems.reported.empty());
}

TEST(LogFileTest, WritesALineBreakInsideAMessageAsAnEscape) {
  TempDir folder;
  RecordingOutput output;
  {
    LogFile file(folder.path().wstring(), output);
    file.Install();
    nimbus::LogError("two\nlines\r");
  }
  EXPECT_EQ(output.standard_output, "ERROR: two\nlines\r\n");
  EXPECT_EQ(WithoutTimes(ReadFileBytes(folder.File("kinly.log"))), "ERROR: two\\nlines\\r\n");
}

TEST(LogFileTest, KeepsAtMostTwoFilesOfAtMostOneMebibyteEach) {
  constexpr uint64_t kMiB = 1024 * 1024;
  TempDir folder;
  RecordingOutput output;
  Problems problems;
  LogFile::Options options = problems.Options();
  // All of it queued at once, so none is dropped.
  options.max_queued_bytes = 8 * kMiB;
  int count = 0;
  {
    LogFile file(folder.path().wstring(), output, options);
    file.Install();
    const std::string filler(480, 'y');
    for (uint64_t logged = 0; logged < 3 * kMiB; logged += 500) {
      nimbus::LogInfo("%06d %s", count++, filler.c_str());
    }
  }
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(folder.File("*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  EXPECT_EQ(names.size(), 2u);

  const std::string earlier = ReadFileBytes(folder.File("kinly.1.log"));
  const std::string current = ReadFileBytes(folder.File("kinly.log"));
  EXPECT_LE(earlier.size(), kMiB);
  EXPECT_LE(current.size(), kMiB);
  EXPECT_GT(earlier.size(), kMiB - 1024) << "rotated long before the bound";
  // The newest messages, numbered without a gap across the two files, end
  // with the last one.
  const std::vector<std::string> lines = Lines(WithoutTimes(earlier + current));
  ASSERT_FALSE(lines.empty());
  const int first = std::stoi(lines.front().substr(6, 6));
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(std::stoi(lines[i].substr(6, 6)), first + static_cast<int>(i)) << lines[i];
  }
  EXPECT_EQ(first + static_cast<int>(lines.size()), count);
  EXPECT_TRUE(problems.reported.empty());
}

TEST(LogFileTest, AFileThatCannotBeWrittenChangesNothingElse) {
  TempDir root;
  // A folder whose parent is a file: it cannot exist.
  ASSERT_TRUE(test_support::WriteFileBytes(root.File("a-file"), "x"));
  // A folder whose log file another program holds open without sharing it
  // (Wine runs as root here, so a read-only file or folder would still be
  // writable; a file nobody may open stands in for both).
  const std::filesystem::path locked = root.File("locked");
  ASSERT_TRUE(CreateDirectoryW(locked.c_str(), nullptr));
  ASSERT_TRUE(test_support::WriteFileBytes(locked / "kinly.log", "kept\n"));
  UniqueHandle lock(CreateFileW((locked / "kinly.log").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(lock.IsValid());
  // A folder with a folder where the log file would be.
  const std::filesystem::path blocked = root.File("blocked");
  ASSERT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((blocked / "kinly.log").c_str(), nullptr));

  const struct {
    const char* what;
    std::wstring folder;
  } cases[] = {
      {"missing folder", (root.File("a-file") / "logs").wstring()},
      {"no folder", L""},
      {"log file held by another program", locked.wstring()},
      {"a folder in the way", blocked.wstring()},
  };
  RecordingOutput expected;
  WriteAsDefault(kMessages, expected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingOutput output;
    Problems problems;
    {
      LogFile file(c.folder, output, problems.Options());
      file.Install();
      LogAll(kMessages);
      LogAll(kMessages);
      file.Flush();
    }
    RecordingOutput twice;
    twice.standard_output = expected.standard_output + expected.standard_output;
    EXPECT_EQ(output.standard_output, twice.standard_output);
    ASSERT_EQ(problems.reported.size(), 1u) << "told once";
    EXPECT_NE(problems.reported[0].find("log file"), std::string::npos) << problems.reported[0];
  }
  lock.Reset();
  EXPECT_EQ(ReadFileBytes(locked / "kinly.log"), "kept\n");
}

// After an assertion the process ends (abort, exit code 3 in msvcrt) as under
// the default callback, and the file holds the assertion's line. The child
// that dies finds the folder through the environment its parent set.
TEST(LogFileDeathTest, AnAssertionIsWrittenAndEndsTheProcess) {
  TempDir own_folder;
  wchar_t inherited[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"KINLY_LOG_FILE_TEST_FOLDER", inherited, MAX_PATH);
  const std::wstring folder = inherited[0] ? inherited : own_folder.path().wstring();
  SetEnvironmentVariableW(L"KINLY_LOG_FILE_TEST_FOLDER", folder.c_str());
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        RecordingOutput output;
        LogFile file(folder, output);
        file.Install();
        nimbus::LogInfo("before");
        nimbus::LogAssert("stopped at %d", 42);
        nimbus::LogInfo("after: never");
        std::exit(0);
      },
      testing::ExitedWithCode(3), "");
  SetEnvironmentVariableW(L"KINLY_LOG_FILE_TEST_FOLDER", nullptr);
  EXPECT_EQ(WithoutTimes(ReadFileBytes(std::filesystem::path(folder) / "kinly.log")),
            "INFO: before\nASSERT: stopped at 42\n");
}

}  // namespace
}  // namespace kinly
