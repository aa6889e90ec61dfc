/*
 * Checks the registry through its public functions, comparing the user-agent text, single versions
 * and the captured log lines. The table is shared by the whole process, so the fixture deletes it
 * before and after each test, which lets the tests expect exact texts. Calls within a test build
 * on each other, since each adds to or overwrites what the earlier ones recorded.
 */
#include "nimbus/app/library_registry.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using LogLine = test_support::TestLogCapture::Line;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LibraryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteLibraryRegistry(); }
  void TearDown() override { DeleteLibraryRegistry(); }

  test_support::TestLogCapture log_;
};

TEST_F(LibraryRegistryTest, SameVersionTwiceChangesNothingAndLogsNothing) {
  SetLibraryVersion("lib-a", "1.0");
  // Finds an equal version, so RecordVersion answers false and neither a warning nor a rebuild
  // follows.
  SetLibraryVersion("lib-a", "1.0");
  EXPECT_EQ(UserAgent(), "lib-a/1.0");
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(LibraryRegistryTest, OtherVersionWarnsOnceAndWins) {
  SetLibraryVersion("lib-a", "1.0");
  SetLibraryVersion("lib-b", "2.0");
  // Overwrites in place: lib-a keeps its position before lib-b, and only this third call meets a
  // different non-empty version, hence one log line.
  SetLibraryVersion("lib-a", "1.1");
  EXPECT_EQ(UserAgent(), "lib-a/1.1 lib-b/2.0");
  EXPECT_EQ(LibraryVersion("lib-a"), "1.1");
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelWarning,
                                  "Library lib-a is already registered with "
                                  "version 1.0. This will be overridden with "
                                  "version 1.1."}));
}

TEST_F(LibraryRegistryTest, EmptyVersionsShowAsNameAndSlashAndNeverWarn) {
  SetLibraryVersion("lib-a", "");
  EXPECT_EQ(UserAgent(), "lib-a/");
  // The stored version is empty, so replacing it with 3 is not reported as an override.
  SetLibraryVersion("lib-a", "3");
  EXPECT_EQ(UserAgent(), "lib-a/3");
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(LibraryRegistryTest, NothingRecordedGivesEmptyTexts) {
  EXPECT_EQ(UserAgent(), "");
  EXPECT_EQ(LibraryVersion("nimbus-cpp"), "");
  EXPECT_EQ(OuterMostSdk(), (std::pair<std::string, std::string>()));
}

TEST_F(LibraryRegistryTest, BridgeFirstThenCommonEntriesInKeyOrder) {
  SetLibraryVersion("nimbus-flutter-core", "3.8.1");
  EXPECT_EQ(UserAgent(), "nimbus-flutter-core/3.8.1");
  RecordCommonLibraries();
  // The bridge was recorded first but sorts last, because 'c' comes before 'f' after the shared
  // "nimbus-"; nimbus-cpp leads as a prefix of the other four common names.
  EXPECT_EQ(UserAgent(),
            "nimbus-cpp/12.0.0 nimbus-cpp-arch/x86_64 "
            "nimbus-cpp-buildsrc/github_action_built nimbus-cpp-os/windows "
            "nimbus-cpp-stl/MD nimbus-flutter-core/3.8.1");
}

TEST_F(LibraryRegistryTest, CommonEntriesAreRecordedOncePerTable) {
  RecordCommonLibraries();
  // An overwrite that a second recording would undo (with a warning).
  SetLibraryVersion("nimbus-cpp-os", "other");
  // Drops the warning that replacing windows with other has just logged, so the check below sees
  // only the second recording.
  log_.Clear();
  RecordCommonLibraries();
  EXPECT_EQ(LibraryVersion("nimbus-cpp-os"), "other");
  EXPECT_THAT(log_.lines(), IsEmpty());

  // Deleting the table forgets the entries and the flag.
  DeleteLibraryRegistry();
  // This read already creates a new, empty table whose flag is false, so the next call records
  // again.
  EXPECT_EQ(LibraryVersion("nimbus-cpp"), "");
  RecordCommonLibraries();
  EXPECT_EQ(LibraryVersion("nimbus-cpp-os"), "windows");
}

TEST_F(LibraryRegistryTest, UserAgentTokensAreSplitAtBlanksAndFirstSlash) {
  RecordLibrariesFromUserAgent(" a/1  b/2/x c ");
  EXPECT_EQ(LibraryVersion("a"), "1");
  EXPECT_EQ(LibraryVersion("b"), "2/x");
  EXPECT_EQ(LibraryVersion("c"), "");
  EXPECT_EQ(UserAgent(), "a/1 b/2/x c/");

  // Merges into the table: only a changes, while b and c stay although this text does not name
  // them.
  RecordLibrariesFromUserAgent("a/2");
  EXPECT_EQ(UserAgent(), "a/2 b/2/x c/");
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelWarning,
                                  "Library a is already registered with "
                                  "version 1. This will be overridden with "
                                  "version 2."}));
}

TEST_F(LibraryRegistryTest, OuterMostSdkPrefersUnityThenMonoThenCpp) {
  const struct {
    std::vector<std::pair<std::string, std::string>> recorded;
    std::pair<std::string, std::string> expected;
  } kCases[] = {
      {{{"nimbus-cpp", "12.0.0"}}, {"nimbus-cpp", "12.0.0"}},
      {{{"nimbus-cpp", "12.0.0"}, {"nimbus-mono", "2"}}, {"nimbus-mono", "2"}},
      {{{"nimbus-mono", "2"}, {"nimbus-unity", "3"}}, {"nimbus-unity", "3"}},
      {{{"nimbus-unity", ""}, {"nimbus-cpp", "1"}}, {"nimbus-cpp", "1"}},
      {{{"other", "1"}}, {"", ""}},
  };
  for (const auto& test_case : kCases) {
    // Without this, nimbus-mono 2 from the third case would still be there in the fourth and win
    // over nimbus-cpp 1.
    DeleteLibraryRegistry();
    for (const auto& entry : test_case.recorded) {
      SetLibraryVersion(entry.first, entry.second);
    }
    EXPECT_EQ(OuterMostSdk(), test_case.expected)
        << "first recorded: " << test_case.recorded.front().first;
  }
}

}  // namespace
}  // namespace nimbus
