/*
 * Tests string splitting, text conversion and the building of application-data paths. The
 * AppDataDirTest fixture gives each test an empty temporary folder and a file system that reports
 * it as the local application-data folder, while directory creation still reaches the operating
 * system, so the tests can check real directories. Where a call must not report an error, `error`
 * often starts as "untouched", which shows any write to it. The last test uses the system's own
 * folder and removes what it made there.
 */
#include "nimbus/runtime/app_data_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitStringTest, Pieces) {
  struct Case {
    const char* text;
    char delimiter;
    std::vector<std::string> pieces;
  } const cases[] = {
      {"", '/', {}},
      {"///", '/', {}},
      {"a", '/', {"a"}},
      {"a//b/", '/', {"a", "b"}},
      {"/x/y", '/', {"x", "y"}},
      {"nimbus-heartbeat", '/', {"nimbus-heartbeat"}},
      {"a,b;c", ',', {"a", "b;c"}},
  };
  // A failed EXPECT_EQ does not stop the loop, so the streamed text tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.delimiter), c.pieces) << c.text;
  }
}

TEST(TextConversionTest, RoundTrips) {
  // Between them the texts hold UTF-8 sequences of one, two, three and four bytes.
  const char* const texts[] = {
      "a", "hello world", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80",
      "\xE4\xB8\xAD\xE6\x96\x87/dir",
  };
  for (const char* text : texts) {
    std::string error = "untouched";
    const NativeString native = Utf8ToNative(text, &error);
    EXPECT_FALSE(native.empty()) << text;
    EXPECT_EQ(NativeToUtf8(native, &error), text);
    EXPECT_EQ(error, "untouched");
  }
  // Supplementary characters are one surrogate pair in UTF-16, four bytes in
  // UTF-8.
  const NativeString emoji = Utf8ToNative("\xF0\x9F\x98\x80");
  EXPECT_EQ(emoji.size(), sizeof(NativeChar) == 2 ? 2u : 4u);
}

// AppDataDir takes an empty conversion as a reason to give up, but the converters themselves treat
// empty input as a normal case and leave `error` alone.
TEST(TextConversionTest, EmptyTextIsNotAnError) {
  std::string error = "untouched";
  EXPECT_TRUE(Utf8ToNative("", &error).empty());
  EXPECT_TRUE(NativeToUtf8(nullptr, 0, &error).empty());
  EXPECT_TRUE(NativeToUtf8(NativeString(), &error).empty());
  EXPECT_EQ(error, "untouched");
}

TEST(TextConversionTest, InvalidUtf8BecomesReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  // The first row's literal is split before "b" because a hex escape takes in every hex digit
  // after it, and "b" is one.
  struct Case {
    std::string input;
    std::string expected;
  } const cases[] = {
      {"a\xFF" "b", "a" + replacement + "b"},
      {"\xC3", replacement},                          // truncated sequence
  };
  for (const Case& c : cases) {
    std::string error;
    const NativeString native = Utf8ToNative(c.input, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(NativeToUtf8(native), c.expected);
  }
  // An encoded surrogate is not UTF-8 either; how many replacement characters
  // it becomes is up to the converter.
  const std::string surrogate = NativeToUtf8(Utf8ToNative("\xED\xA0\x80x"));
  // One U+FFFD takes three bytes in UTF-8, so this compares just the first replacement character
  // and leaves open whether more follow.
  EXPECT_EQ(surrogate.substr(0, 3), replacement);
  EXPECT_EQ(surrogate.find("\xED\xA0"), std::string::npos);
  EXPECT_EQ(surrogate.back(), 'x');
}

// Answers the local application-data folder as the test sets it (a
// temporary folder by default) and counts the questions; every other call
// goes to the operating system.
class TestFolderFileSystem : public FileSystemWrapper {
 public:
  TestFolderFileSystem() : FileSystemWrapper(FileSystem::Default()) {}

  int32_t LocalAppDataFolder(NativeString* path) override {
    ++calls;
    // With a result other than 0, `*path` keeps its old value, so the caller has to go by the
    // code.
    if (result == 0) *path = folder;
    return result;
  }

  NativeString folder;
  int32_t result = 0;
  std::atomic<int> calls{0};
};

class AppDataDirTest : public ::testing::Test {
 protected:
  // The fixture's address keeps the name apart from other fixtures alive in the process. An
  // address can recur in a later run, so a leftover folder of that name is removed before the new
  // one is created; tests that expect an empty root depend on it.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("nimbus-appdata-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(root_);
    fs::create_directories(root_);
    file_system_.folder = root_.native();
  }
  void TearDown() override {
    // The overload taking an error_code does not throw when the removal fails, so cleanup cannot
    // fail a test that has passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // AppDataDir asking this test's file system.
  std::string AppDataDir(const char* app_name, bool create, std::string* error) {
    // The qualification is needed: this member hides the namespace's functions of the same name,
    // so a plain call would look only among the members.
    return nimbus::AppDataDir(file_system_, app_name, create, error);
  }

  // The UTF-8 form of `root_` joined with `tail` by "/".
  std::string RootSlash(const std::string& tail) const {
    // Joined as text because fs::path would insert the preferred separator, a backslash on
    // Windows, while AppDataDir puts "/" there.
    return NativeToUtf8(root_.native()) + "/" + tail;
  }

  fs::path root_;
  TestFolderFileSystem file_system_;
};

TEST_F(AppDataDirTest, BadNamesFailWithoutTouchingTheFileSystem) {
  struct Case {
    const char* name;
    const char* error;
  } const cases[] = {
      {nullptr, "AppDataDir failed: no app_name provided"},
      {"", "AppDataDir failed: no app_name provided"},
      {"a\\b", "AppDataDir failed: app_name should not contain backward slashes"},
      {"\\", "AppDataDir failed: app_name should not contain backward slashes"},
  };
  for (const Case& c : cases) {
    // The name checks come before `create` is looked at, so both values must give the same error.
    for (bool create : {false, true}) {
      std::string error;
      EXPECT_EQ(AppDataDir(c.name, create, &error), "");
      EXPECT_EQ(error, c.error);
    }
  }
  // None of the eight calls above got as far as asking for the folder, so the name is checked
  // before the lookup.
  EXPECT_EQ(file_system_.calls, 0);
  EXPECT_TRUE(fs::is_empty(root_));
  // Without an error out text the failure is still an empty result, also
  // through the operating system's file system.
  EXPECT_EQ(AppDataDir(nullptr, true, nullptr), "");
  EXPECT_EQ(nimbus::AppDataDir(nullptr, true), "");
}

TEST_F(AppDataDirTest, FolderLookupFailures) {
  std::string error;
  // The top bit is set, so the value is negative as an int32_t: 2147942402 - 4294967296 =
  // -2147024894, the number in the expected text.
  file_system_.result = static_cast<int32_t>(0x80070002u);  // file not found
  EXPECT_EQ(AppDataDir("x", true, &error), "");
  EXPECT_EQ(error, "Failed to find the local application data directory (error code: "
                   "-2147024894)");

  // Here the lookup succeeds but reports an empty folder, so the empty result is the only sign the
  // caller gets.
  error = "untouched";
  file_system_.result = 0;
  file_system_.folder.clear();
  EXPECT_EQ(AppDataDir("x", true, &error), "");
  EXPECT_EQ(error, "untouched");
}

TEST_F(AppDataDirTest, CreatesEveryLevelOnce) {
  std::string error = "untouched";
  const std::string expected = RootSlash("x/y");
  // The doubled and trailing slashes leave no empty pieces, so the result equals that for "x/y".
  EXPECT_EQ(AppDataDir("x//y/", true, &error), expected);
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));
  // Again: the same path, no error.
  EXPECT_EQ(AppDataDir("x/y", true, &error), expected);
  // In the second call both levels are already directories, which EnsureDirectory counts as
  // success.
  EXPECT_EQ(error, "untouched");
  // Slashes only: the folder itself.
  EXPECT_EQ(AppDataDir("//", true, &error), NativeToUtf8(root_.native()));
}

TEST_F(AppDataDirTest, WithoutCreateOnlyNamesThePath) {
  std::string error = "untouched";
  EXPECT_EQ(AppDataDir("nimbus-heartbeat", false, &error), RootSlash("nimbus-heartbeat"));
  EXPECT_EQ(AppDataDir("a/b", false, &error), RootSlash("a/b"));
  EXPECT_EQ(error, "untouched");
  // The root is still empty, so neither call created even the first level.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(AppDataDirTest, FileInTheWay) {
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before AppDataDir meets it.
  std::ofstream(root_ / "x") << "not a directory";
  std::string error;
  EXPECT_EQ(AppDataDir("x/y", true, &error), "");
  // The error names "x" rather than "x/y" because the loop stops at the first level that fails.
  EXPECT_EQ(error, "Could not create directory " + RootSlash("x") +
                       ": non-directory already exists");
}

TEST_F(AppDataDirTest, LevelBelowAFileCannotBeCreated) {
  // "x" is created, "x/y" is a file, "x/y/z" cannot exist: the levels made
  // before the failure stay.
  fs::create_directories(root_ / "x");
  std::ofstream(root_ / "x" / "y") << "file";
  std::string error;
  EXPECT_EQ(AppDataDir("x/y/z", true, &error), "");
  // The walk accepts the existing "x" and stops at the file "x/y", so "z" is never tried.
  EXPECT_EQ(error, "Could not create directory " + RootSlash("x/y") +
                       ": non-directory already exists");

  error.clear();
  // AppDataDir stops before this level, so EnsureDirectory is called directly. Nothing exists at
  // this path, so creation fails outright instead of finding the name taken, and the error lacks
  // the "non-directory" ending.
  const NativeString below_file = (root_ / "x" / "y" / "z").native();
  EXPECT_FALSE(EnsureDirectory(below_file, &error));
  EXPECT_EQ(error, "Could not create directory " + NativeToUtf8(below_file));
}

TEST_F(AppDataDirTest, NonAsciiNames) {
  std::string error;
  const std::string name = "\xC3\xA9t\xC3\xA9/\xE4\xB8\xAD";
  EXPECT_EQ(AppDataDir(name.c_str(), true, &error), RootSlash(name));
  // The path is built from native text because fs::path on Windows reads a narrow string in the
  // system's code page, not as UTF-8.
  EXPECT_TRUE(fs::is_directory(root_ / Utf8ToNative("\xC3\xA9t\xC3\xA9") /
                               Utf8ToNative("\xE4\xB8\xAD")));
}

TEST(AppDataDirSystemTest, UsesTheRealLocalApplicationDataFolder) {
  NativeString system_folder;
  // These two checks use ASSERT to end the test at once: with an empty folder, the paths below and
  // the final removal would refer to some other place.
  ASSERT_EQ(FileSystem::Default().LocalAppDataFolder(&system_folder), 0);
  ASSERT_FALSE(system_folder.empty());
  // The address of a local variable makes a clash with an existing folder unlikely, which matters
  // because the whole tree under this name is deleted at the end.
  const std::string name = "kinly-runtime-test-" + std::to_string(reinterpret_cast<uintptr_t>(
                                                        &system_folder));
  std::string error;
  const std::string dir = AppDataDir((name + "/inner").c_str(), true, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(dir, NativeToUtf8(system_folder) + "/" + name + "/inner");
  EXPECT_TRUE(fs::is_directory(fs::path(system_folder) / name / "inner"));
  std::error_code ignored;
  // Removing the outer level takes "inner" with it, and a failed removal is ignored because the
  // checks are already done.
  fs::remove_all(fs::path(system_folder) / name, ignored);
}

}  // namespace
}  // namespace nimbus
