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

// Text from outside (an app name the Dart side chose) cannot drive a console
// that shows the file, and the file stays valid UTF-8 with one line per
// message; standard output gets the text as it was.
TEST(LogFileTest, WritesEveryControlCharacterAndTheBackslashAsEscapes) {
  const struct {
    std::string text;
    std::string in_file;
  } cases[] = {
      {"tab\there", "tab\\there"},
      {"esc \x1b[2J bs \b bell \a del \x7f", "esc \\x1b[2J bs \\x08 bell \\x07 del \\x7f"},
      {"C:\\path\\n is not a line break", "C:\\\\path\\\\n is not a line break"},
      {"C1 \xC2\x9B" "31m and \xC2\x85", "C1 \\u009b31m and \\u0085"},
      {"kept: na\xC3\xAFve \xE2\x98\x83 \xF0\x9F\x98\x80 \xC2\xA0", "kept: na\xC3\xAFve \xE2\x98\x83 \xF0\x9F\x98\x80 \xC2\xA0"},
      {"last plane: \xF4\x8F\xBF\xBF past it: \xF4\x90\x80\x80",
       "last plane: \xF4\x8F\xBF\xBF past it: \\xf4\\x90\\x80\\x80"},
      {"not UTF-8: \xFF \xC3( \xED\xA0\x80 \xC0\xAF", "not UTF-8: \\xff \\xc3( \\xed\\xa0\\x80 \\xc0\\xaf"},
  };
  TempDir folder;
  RecordingOutput output;
  std::string expected;
  std::string expected_output;
  {
    LogFile file(folder.path().wstring(), output);
    file.Install();
    for (const auto& c : cases) {
      nimbus::LogError("App %s already created", c.text.c_str());
      expected += "ERROR: App " + c.in_file + " already created\n";
      expected_output += "ERROR: App " + c.text + " already created\n";
    }
  }
  EXPECT_EQ(WithoutTimes(ReadFileBytes(folder.File("kinly.log"))), expected);
  EXPECT_EQ(output.standard_output, expected_output);
}

// The log keeps at most 510 bytes of a message; a character that limit cuts
// in half is left out of the file rather than written as a broken sequence.
TEST(LogFileTest, ACharacterCutByTheMessageLimitIsLeftOut) {
  const std::string snowman = "\xE2\x98\x83";
  const struct {
    size_t ascii_before;  // bytes before the snowmen
    std::string kept_tail;
  } cases[] = {
      {508, ""},            // 508 + 2 of 3 bytes: cut, left out
      {509, ""},            // 509 + 1 of 3 bytes: cut, left out
      {507, "\xE2\x98\x83"},  // exactly fits
  };
  // A two-byte character cut after its first byte is left out too.
  {
    TempDir folder;
    RecordingOutput output;
    {
      LogFile file(folder.path().wstring(), output);
      file.Install();
      nimbus::LogInfo("%s\xC2\xA0", std::string(509, 'a').c_str());
    }
    EXPECT_EQ(WithoutTimes(ReadFileBytes(folder.File("kinly.log"))),
              "INFO: " + std::string(509, 'a') + "\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ascii_before);
    TempDir folder;
    RecordingOutput output;
    {
      LogFile file(folder.path().wstring(), output);
      file.Install();
      nimbus::LogInfo("%s%s%s", std::string(c.ascii_before, 'a').c_str(), snowman.c_str(),
                      snowman.c_str());
    }
    EXPECT_EQ(WithoutTimes(ReadFileBytes(folder.File("kinly.log"))),
              "INFO: " + std::string(c.ascii_before, 'a') + c.kept_tail + "\n");
  }
}

// The numbers of the lines a file holds, in order ("<n> <filler>" messages).
std::vector<int> LineNumbers(const std::string& file) {
  std::vector<int> numbers;
  for (const std::string& line : Lines(WithoutTimes(file))) {
    numbers.push_back(std::stoi(line.substr(std::string("INFO: ").size())));
  }
  return numbers;
}

// Two kinly.exe writing into one folder (two log files of this process stand
// in for them: each has its own handle, size and writer): the bound holds
// for the files, both files together hold the newest lines without a gap.
TEST(LogFileTest, TwoWritersOfOneFolderKeepTheBoundAndTheNewestLines) {
  constexpr uint64_t kBound = 4000;
  TempDir folder;
  RecordingOutput output;
  Problems problems;
  LogFile::Options options = problems.Options();
  options.max_file_bytes = kBound;
  LogFile first(folder.path().wstring(), output, options);
  LogFile second(folder.path().wstring(), output, options);
  const std::string filler(60, 'z');
  int count = 0;
  for (int round = 0; round < 40; ++round) {
    for (LogFile* file : {&first, &second}) {
      file->Install();
      for (int i = 0; i < 5; ++i) nimbus::LogInfo("%06d %s", count++, filler.c_str());
      file->Uninstall();
      file->Flush();
    }
  }
  const std::string earlier = ReadFileBytes(folder.File("kinly.1.log"));
  const std::string current = ReadFileBytes(folder.File("kinly.log"));
  EXPECT_LE(earlier.size(), kBound);
  EXPECT_LE(current.size(), kBound);
  const std::vector<int> numbers = LineNumbers(earlier + current);
  ASSERT_FALSE(numbers.empty());
  for (size_t i = 0; i < numbers.size(); ++i) {
    ASSERT_EQ(numbers[i], numbers.front() + static_cast<int>(i)) << "a gap or a line out of order";
  }
  EXPECT_EQ(numbers.back(), count - 1);
  EXPECT_GT(earlier.size() + current.size(), kBound) << "the earlier file holds nothing";
  EXPECT_TRUE(problems.reported.empty());
}

// A viewer holds kinly.1.log open without letting it be deleted, so the
// turnover cannot replace it: the newest lines go on into kinly.log, past
// the bound, and once the viewer lets go the next turnover restores it.
TEST(LogFileTest, TheNewestLinesSurviveWhileTheEarlierFileIsHeld) {
  constexpr uint64_t kBound = 2000;
  TempDir folder;
  RecordingOutput output;
  Problems problems;
  LogFile::Options options = problems.Options();
  options.max_file_bytes = kBound;
  ASSERT_TRUE(test_support::WriteFileBytes(folder.File("kinly.1.log"), "held\n"));
  UniqueHandle viewer(CreateFileW(folder.File("kinly.1.log").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(viewer.IsValid());
  const std::string filler(60, 'h');
  int count = 0;
  LogFile file(folder.path().wstring(), output, options);
  file.Install();
  for (; count < 100; ++count) {
    nimbus::LogInfo("%06d %s", count, filler.c_str());
    file.Flush();  // one batch per line: each one tries the turnover
  }
  std::vector<int> numbers = LineNumbers(ReadFileBytes(folder.File("kinly.log")));
  ASSERT_EQ(numbers.size(), 100u) << "lines were lost while the earlier file was held";
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 99);
  EXPECT_EQ(ReadFileBytes(folder.File("kinly.1.log")), "held\n");

  viewer.Reset();
  nimbus::LogInfo("%06d %s", count++, filler.c_str());
  file.Flush();
  file.Uninstall();
  EXPECT_LE(ReadFileBytes(folder.File("kinly.log")).size(), kBound);
  numbers = LineNumbers(ReadFileBytes(folder.File("kinly.1.log")) +
                        ReadFileBytes(folder.File("kinly.log")));
  ASSERT_EQ(numbers.size(), 101u);
  EXPECT_EQ(numbers.back(), 100);
  EXPECT_TRUE(problems.reported.empty());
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
  // Once given up, the file is left alone, also when it could be written
  // again later.
  {
    RecordingOutput output;
    Problems problems;
    LogFile file(locked.wstring(), output, problems.Options());
    file.Install();
    LogAll(kMessages);
    file.Flush();
    lock.Reset();
    LogAll(kMessages);
    file.Flush();
    EXPECT_EQ(problems.reported.size(), 1u);
  }
  EXPECT_EQ(ReadFileBytes(locked / "kinly.log"), "kept\n");
}

// The folder a death test's parent and its dying child share: the parent's
// own, handed to the child through the environment.
class DeathTestFolder {
 public:
  DeathTestFolder() {
    wchar_t inherited[MAX_PATH] = L"";
    GetEnvironmentVariableW(kVariable, inherited, MAX_PATH);
    path_ = inherited[0] ? inherited : own_.path().wstring();
    SetEnvironmentVariableW(kVariable, path_.c_str());
  }
  ~DeathTestFolder() { SetEnvironmentVariableW(kVariable, nullptr); }
  const std::wstring& path() const { return path_; }

 private:
  static constexpr wchar_t kVariable[] = L"KINLY_LOG_FILE_TEST_FOLDER";
  TempDir own_;
  std::wstring path_;
};

// After an assertion the process ends (abort, exit code 3 in msvcrt) as under
// the default callback, and the file holds the assertion's line. The child
// that dies finds the folder through the environment its parent set.
TEST(LogFileDeathTest, AnAssertionIsWrittenAndEndsTheProcess) {
  DeathTestFolder death_test_folder;
  const std::wstring& folder = death_test_folder.path();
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
  EXPECT_EQ(WithoutTimes(ReadFileBytes(std::filesystem::path(folder) / "kinly.log")),
            "INFO: before\nASSERT: stopped at 42\n");
}

// The crash handler's exit hook writes what is still queued when the writer
// is held back (it has not woken yet, or it is slow): a line logged just
// before the crash and a fatal message reach the file. The child stands in
// for a crashing process and ends with TerminateProcess, as the handler does.
TEST(LogFileDeathTest, TheExitHookWritesWhatIsQueuedWhileTheWriterIsHeldBack) {
  DeathTestFolder death_test_folder;
  const std::wstring& folder = death_test_folder.path();
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        RecordingOutput output;
        UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        LogFile::Options options;
        options.before_batch_for_testing = [&never] {
          WaitForSingleObject(never.Get(), INFINITE);
        };
        LogFile* file = new LogFile(folder, output, options);  // never destroyed
        file->Install();
        nimbus::LogError("the last line before the crash");
        file->AppendFatalLine("widget.cc:7: called on thread 1, but the object belongs to thread 2");
        LogFile::WriteQueuedBeforeCrashExit(file, 200);
        TerminateProcess(GetCurrentProcess(), 7);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EQ(WithoutTimes(ReadFileBytes(std::filesystem::path(folder) / "kinly.log")),
            "ERROR: the last line before the crash\n"
            "kinly: widget.cc:7: called on thread 1, but the object belongs to thread 2\n");
}

}  // namespace
}  // namespace kinly
