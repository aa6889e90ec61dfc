// kinly.exe failing on purpose (the scripted Dart side's `crash` lines), each
// way and on either thread: the exit code, the one new dump in the user's
// crash folder, what the dump holds (read by our own minidump reader), and the
// crashing function, named by the mingw-w64 addr2line from the shipped
// FILE.debug -- the road a developer takes with a user's dump (that last
// step in check_crash_symbols.cmake, see kSymbolChecksFile).

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "runner/crash_handler.h"
#include "testing/child_process.h"
#include "testing/minidump_reader.h"
#include "testing/scripted_dart_side.h"
#include "testing/temp_dir.h"

namespace {

using kinly::test_support::ChildResult;
using kinly::test_support::ExecutableDirectory;
using kinly::test_support::Minidump;
using kinly::test_support::MinidumpModule;
using kinly::test_support::ReadMinidump;
using kinly::test_support::ScriptedDartSide;

constexpr uint32_t kAccessViolation = 0xC0000005u;
constexpr uint32_t kStackOverflow = 0xC00000FDu;

std::wstring CrashFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder.empty() ? folder : folder + L"\\kinly\\crashes";
}

// The names of the files in `folder` that match `pattern`.
std::set<std::wstring> FilesIn(const std::wstring& folder, const wchar_t* pattern) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

std::set<std::wstring> Dumps(const std::wstring& folder) { return FilesIn(folder, L"kinly-*.dmp"); }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The file name of a module path (either separator).
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasModule(const Minidump& dump, const std::string& name) {
  for (const MinidumpModule& module : dump.modules) {
    if (Lower(BaseName(module.name)) == name) return true;
  }
  return false;
}

// A Windows path under Wine's Z: drive as the Unix path the Linux addr2line
// takes.
std::string UnixPath(const std::wstring& windows_path) {
  std::string path;
  kinly::ToUtf8(windows_path, &path);
  if (path.size() < 2 || (path.compare(0, 2, "Z:") != 0 && path.compare(0, 2, "z:") != 0)) {
    return std::string();
  }
  path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Where the test writes, for its companion CTest step
// (check_crash_symbols.cmake), what addr2line must name: one line per check,
// "<label>\t<function>\t<debug file, Unix path>\t<address> <address> ...",
// addresses as the binary was linked (at its preferred image base). Under
// Wine a Linux program can be started but not waited for, so the lookup runs
// outside Wine, after this test.
constexpr wchar_t kSymbolChecksFile[] = L"crash_dump_symbols.txt";

std::string SymbolCheck(const std::string& label, const std::string& function,
                        const std::wstring& debug_file, const std::vector<uint64_t>& addresses) {
  std::ostringstream line;
  line << label << "\t" << function << "\t" << UnixPath(debug_file) << "\t" << std::hex;
  for (size_t i = 0; i < addresses.size(); ++i) line << (i ? " 0x" : "0x") << addresses[i];
  line << "\n";
  return line.str();
}

class CrashDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = CrashFolder();
    ASSERT_FALSE(folder_.empty());
    // Dumps of earlier runs of this prefix would count against the bound,
    // and a cut-off one of a run that was stopped would look like ours.
    std::set<std::wstring> leftovers = Dumps(folder_);
    for (const std::wstring& name : FilesIn(folder_, L"*.partial")) leftovers.insert(name);
    for (const std::wstring& name : leftovers) {
      const std::wstring path = folder_ + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  }

  // Runs kinly.exe from its folder with a script of one `crash` line.
  ChildResult Crash(const std::string& line) {
    const std::wstring directory = ExecutableDirectory();
    return dart_.Run(directory + L"\\kinly.exe", L"", directory, line + "\nquit\n");
  }

  ScriptedDartSide dart_;
  std::wstring folder_;
};

TEST_F(CrashDumpTest, EachFailureLeavesOneReadableDumpAndEndsWithItsCode) {
  // Wine's MiniDumpWriteDump takes seconds (it reads every module's debug
  // information), so each route runs once, and the two threads are covered
  // by the exception route and the signal route.
  // terminate in the engine runs the engine's own C++ runtime, whose
  // terminate handler calls abort(): the process ends by the abort route.
  // Its exception address is in that runtime, so the crashing function is
  // looked for among the return addresses on the crashing thread's stack.
  const struct {
    const char* line;
    uint32_t code;
    const char* function;
    bool address_in_function;
  } cases[] = {
      {"crash access-violation", kAccessViolation, "CrashWithAccessViolation", true},
      {"crash access-violation thread", kAccessViolation, "CrashWithAccessViolation", true},
      {"crash abort thread", kinly::kCrashCodeAbort, "CrashWithAbort", true},
      {"crash terminate", kinly::kCrashCodeAbort, "CrashWithTerminate", false},
      // The failing thread's stack is used up: the dump is written by the
      // handler's own thread, for the platform thread and for any other.
      {"crash stack-overflow", kStackOverflow, "CrashWithStackOverflow", true},
      {"crash stack-overflow thread", kStackOverflow, "CrashWithStackOverflow", true},
      // A second thread aborts while the first abort is handled: it must
      // not end the process by the C runtime's default action (exit code 3,
      // a dump cut off half-way).
      {"crash abort-twice", kinly::kCrashCodeAbort, "CrashWithAbortTwice", true},
  };
  const std::wstring directory = ExecutableDirectory();
  DeleteFileW(kSymbolChecksFile);
  std::string symbol_checks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::set<std::wstring> before = Dumps(folder_);
    dart_.ClearLog();
    const ChildResult result = Crash(c.line);
    ASSERT_TRUE(result.started && result.finished);
    EXPECT_EQ(result.exit_code, c.code) << std::hex << result.exit_code << " " << result.errors;
    // The script got to the line and no further.
    EXPECT_EQ(dart_.Log(), std::string(c.line) + "\n");

    std::vector<std::wstring> added;
    for (const std::wstring& name : Dumps(folder_)) {
      if (before.count(name) == 0) added.push_back(name);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(FilesIn(folder_, L"*.partial").empty()) << "a dump was left unfinished";

    Minidump dump;
    std::string error;
    ASSERT_TRUE(ReadMinidump(kinly::test_support::ReadExistingFileBytes(folder_ + L"\\" + added[0]),
                             &dump, &error))
        << error;
    EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
    ASSERT_TRUE(dump.has_exception);
    EXPECT_EQ(dump.exception.code, c.code) << std::hex << dump.exception.code;
    EXPECT_TRUE(HasModule(dump, "kinly.exe"));
    EXPECT_TRUE(HasModule(dump, "flutter_windows.dll"));
    const kinly::test_support::MinidumpThread* thread = dump.Thread(dump.exception.thread_id);
    ASSERT_NE(thread, nullptr) << "the crashing thread is not in the thread list";

    // Every crash function lives in the engine: its shipped debug file names it.
    const MinidumpModule* engine = nullptr;
    for (const MinidumpModule& module : dump.modules) {
      if (Lower(BaseName(module.name)) == "flutter_windows.dll") engine = &module;
    }
    ASSERT_NE(engine, nullptr);
    const std::wstring binary = directory + L"\\flutter_windows.dll";
    const uint64_t image_base =
        kinly::test_support::PeImageBase(kinly::test_support::ReadExistingFileBytes(binary));
    ASSERT_NE(image_base, 0u);
    const std::wstring debug_file = binary + L".debug";
    ASSERT_FALSE(UnixPath(debug_file).empty());

    if (c.address_in_function) {
      ASSERT_EQ(dump.ModuleAt(dump.exception.address), engine)
          << std::hex << dump.exception.address;
      symbol_checks += SymbolCheck(std::string(c.line) + ": exception address", c.function,
                                   debug_file,
                                   {image_base + (dump.exception.address - engine->base)});
    }
    // The crashing thread's stack holds a return address into the crashing
    // function (one byte back is inside its call).
    std::vector<uint64_t> addresses;
    for (uint64_t word : kinly::test_support::StackWords(*thread)) {
      if (word > engine->base && word - engine->base < engine->size) {
        addresses.push_back(image_base + (word - 1 - engine->base));
      }
    }
    ASSERT_FALSE(addresses.empty()) << "no engine address on the crashing thread's stack";
    symbol_checks += SymbolCheck(std::string(c.line) + ": crashing thread's stack", c.function,
                                 debug_file, addresses);
  }
  EXPECT_TRUE(kinly::test_support::WriteFileBytes(kSymbolChecksFile, symbol_checks));
}

// Ten dumps of earlier crashes, oldest first (2020-01-01 plus i days), made
// by the test; returns their names.
std::vector<std::wstring> MakeEarlierDumps(const std::wstring& folder) {
  std::vector<std::wstring> earlier;
  for (int i = 0; i < kinly::kMaxCrashDumps; ++i) {
    const std::wstring name = L"kinly-20200101T0000" + std::to_wstring(10 + i) + L".000Z-1.dmp";
    const std::wstring path = folder + L"\\" + name;
    EXPECT_TRUE(kinly::test_support::WriteFileBytes(path, "MDMP"));
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    // In 100 ns units since 1601.
    const ULONGLONG time = 132223104000000000ull + static_cast<ULONGLONG>(i) * 864000000000ull;
    const FILETIME when{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
    CloseHandle(file);
    earlier.push_back(name);
  }
  return earlier;
}

TEST_F(CrashDumpTest, KeepsTheNewestTenDumps) {
  const std::vector<std::wstring> earlier = MakeEarlierDumps(folder_);
  const std::wstring other = folder_ + L"\\notes.txt";
  ASSERT_TRUE(kinly::test_support::WriteFileBytes(other, "kept"));
  // Dumps cut off while being written: an old one goes when kinly.exe
  // starts, a young one may still be another process's dump in progress.
  const std::wstring stale = folder_ + L"\\kinly-20200101T000000.000Z-7.dmp.partial";
  const std::wstring young = folder_ + L"\\kinly-20200101T000001.000Z-8.dmp.partial";
  ASSERT_TRUE(kinly::test_support::WriteFileBytes(stale, "MD"));
  ASSERT_TRUE(kinly::test_support::WriteFileBytes(young, "MD"));
  {
    HANDLE file = CreateFileW(stale.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME long_ago{static_cast<DWORD>(132223104000000000ull),
                            static_cast<DWORD>(132223104000000000ull >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &long_ago));
    CloseHandle(file);
  }

  const ChildResult result = Crash("crash access-violation");
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, kAccessViolation);

  const std::set<std::wstring> dumps = Dumps(folder_);
  EXPECT_EQ(dumps.size(), static_cast<size_t>(kinly::kMaxCrashDumps));
  EXPECT_EQ(dumps.count(earlier[0]), 0u) << "the oldest dump was kept";
  for (size_t i = 1; i < earlier.size(); ++i) EXPECT_EQ(dumps.count(earlier[i]), 1u) << i;
  EXPECT_EQ(GetFileAttributesW(other.c_str()) != INVALID_FILE_ATTRIBUTES, true)
      << "a file that is not a dump was deleted";
  EXPECT_EQ(GetFileAttributesW(stale.c_str()), INVALID_FILE_ATTRIBUTES)
      << "an old cut-off dump was kept";
  EXPECT_NE(GetFileAttributesW(young.c_str()), INVALID_FILE_ATTRIBUTES) << "a young one was deleted";
  DeleteFileW(other.c_str());
  DeleteFileW(young.c_str());
}

// The oldest dump is held open by a viewer that does not let it be deleted,
// the next one is read-only: both are skipped, and the bound is kept by
// deleting the oldest of the others, crash after crash.
TEST_F(CrashDumpTest, KeepsTheBoundWhenTheOldestDumpsCannotBeDeleted) {
  const std::vector<std::wstring> earlier = MakeEarlierDumps(folder_);
  const std::wstring held = folder_ + L"\\" + earlier[0];
  const std::wstring read_only = folder_ + L"\\" + earlier[1];
  HANDLE viewer = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));

  for (int crash = 0; crash < 2; ++crash) {
    SCOPED_TRACE(crash);
    const ChildResult result = Crash("crash access-violation");
    ASSERT_TRUE(result.started && result.finished);
    EXPECT_EQ(result.exit_code, kAccessViolation);
    const std::set<std::wstring> dumps = Dumps(folder_);
    EXPECT_EQ(dumps.size(), static_cast<size_t>(kinly::kMaxCrashDumps));
    EXPECT_EQ(dumps.count(earlier[0]), 1u);
    EXPECT_EQ(dumps.count(earlier[1]), 1u);
    // The oldest deletable ones went, one per crash.
    for (int i = 2; i < 2 + crash + 1; ++i) EXPECT_EQ(dumps.count(earlier[i]), 0u) << i;
  }
  CloseHandle(viewer);
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
