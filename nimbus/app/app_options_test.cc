/*
 * Checks how AppOptions records are filled from JSON text, from single files and from the two
 * default files, and how missing required fields are completed. Fixture files supply the
 * configurations, and a log capture collects the messages, so most tests compare the result, the
 * record and the exact log lines together. The default configuration directory is process-wide
 * state: the tests that change it set it back, and DefaultOptionsTest does so around each of its
 * tests. File faults are simulated by passing a fault-injecting file system to the loader.
 */
#include "nimbus/app/app_options.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using LogLine = test_support::TestLogCapture::Line;
using kinly::test_support::ReadExistingFileBytes;
using kinly::test_support::TempDir;
using kinly::test_support::WriteFileBytes;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The two default file names in the order the loader tries them; the error for a failed default
// load lists them in this order as well.
constexpr char kDesktopFile[] = "nimbus-services-desktop.json";
constexpr char kServicesFile[] = "nimbus-services.json";

std::string Fixture(const std::string& name) {
  return ReadExistingFileBytes(std::filesystem::path(KINLY_APP_TESTDATA) / name);
}

// The record that good.json must produce. unknown_members.json is expected to give the same one,
// so a change to either fixture has to be matched here.
AppOptions GoodOptions() {
  AppOptions options;
  options.package_name = "com.kinly.app";
  options.api_key = "KEY-kinly-0001";
  options.app_id = "1:123456789012:android:0a1b2c3d";
  options.database_url = "https://kinly-demo.nimbus.example";
  options.tracking_id = "UA-1234-5";
  options.messaging_sender_id = "123456789012";
  options.storage_bucket = "kinly-demo.storage.example";
  options.project_id = "kinly-demo";
  return options;
}

// Uses EXPECT rather than ASSERT so that one run shows each differing field. A field added to
// AppOptions goes unchecked until it gets a line here.
void ExpectSameOptions(const AppOptions& actual, const AppOptions& expected) {
  EXPECT_EQ(actual.package_name, expected.package_name);
  EXPECT_EQ(actual.api_key, expected.api_key);
  EXPECT_EQ(actual.app_id, expected.app_id);
  EXPECT_EQ(actual.database_url, expected.database_url);
  EXPECT_EQ(actual.tracking_id, expected.tracking_id);
  EXPECT_EQ(actual.messaging_sender_id, expected.messaging_sender_id);
  EXPECT_EQ(actual.storage_bucket, expected.storage_bucket);
  EXPECT_EQ(actual.project_id, expected.project_id);
}

// The label has to equal the one in the loader's table of checked options: "API key" gives "API
// key not set in the Nimbus config."
LogLine Warning(const std::string& label) {
  return {kLogLevelWarning, label + " not set in the Nimbus config."};
}

// Only the start and the end are fixed, because the parser's own error text stands between them.
// The message for a failed integrity check has the same start and end, so it matches too.
const ::testing::Matcher<LogLine> kParseError = AllOf(
    Field(&LogLine::level, kLogLevelError),
    Field(&LogLine::message,
          AllOf(StartsWith("Failed to parse Nimbus config: "),
                EndsWith(". Check the config string passed to "
                         "App::CreateFromJsonConfig()"))));

// Every fixture through LoadOptionsFromJson into a given, empty record: the
// result, what the record holds afterwards and the exact log lines.
TEST(LoadOptionsFromJsonTest, Fixtures) {
  // Just the fields taken from project_info. It is the base for other records below and also the
  // full expectation for no_counting_client.json, where the project part is copied before the
  // client search fails.
  AppOptions project_only;
  project_only.database_url = "https://kinly-demo.nimbus.example";
  project_only.messaging_sender_id = "123456789012";
  project_only.storage_bucket = "kinly-demo.storage.example";
  project_only.project_id = "kinly-demo";

  // All the client values have to come from the same entry, the first one that names a package.
  AppOptions second_client = project_only;
  second_client.package_name = "com.kinly.second";
  second_client.api_key = "KEY-second";
  second_client.app_id = "1:1:android:second";
  second_client.tracking_id = "UA-second";

  // The database URL, storage bucket and app ID stay empty here, which accounts for the three
  // warnings expected with this record.
  AppOptions second_key;
  second_key.package_name = "com.kinly.app";
  second_key.api_key = "KEY-second-entry";
  second_key.messaging_sender_id = "123456789012";
  second_key.project_id = "kinly-demo";

  // The sender ID and tracking ID are empty as well, yet only the API key warning is expected,
  // because the loader does not check those two.
  AppOptions no_key = project_only;
  no_key.messaging_sender_id = "";
  no_key.package_name = "com.kinly.app";
  no_key.app_id = "1:1:android:1";

  const std::vector<::testing::Matcher<LogLine>> kNoLines;
  // The lines are listed in the order they are logged. For no_project_info.json the error comes
  // first and then all five warnings, since the client part is not read once project_info is
  // missing.
  const struct {
    const char* fixture;
    bool loads;
    // Compared after a failed load too, which pins down what a failure leaves behind in the
    // caller's record.
    AppOptions expected;
    std::vector<::testing::Matcher<LogLine>> lines;
  } kCases[] = {
      {"good.json", true, GoodOptions(), kNoLines},
      {"unknown_members.json", true, GoodOptions(), kNoLines},
      {"two_clients.json", true, second_client, kNoLines},
      {"api_keys_without_current_key.json",
       true,
       second_key,
       {Warning("Database URL"), Warning("Storage bucket"),
        Warning("App ID")}},
      {"no_api_key.json", true, no_key, {Warning("API key")}},
      {"wrong_member_type.json", false, AppOptions(), {kParseError}},
      {"not_json.txt", false, AppOptions(), {kParseError}},
      {"no_project_info.json",
       false,
       AppOptions(),
       {LogLine{kLogLevelError, "'project_info' not found in Nimbus config."},
        Warning("Database URL"), Warning("Storage bucket"),
        Warning("Project ID"), Warning("API key"), Warning("App ID")}},
      {"no_counting_client.json",
       false,
       project_only,
       {LogLine{kLogLevelError,
                "'client' data (oauth client ID, API key etc.) not found in "
                "Nimbus config."},
        Warning("API key"), Warning("App ID")}},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.fixture);
    test_support::TestLogCapture log;
    // A fresh record per case is needed: the loader leaves fields without a value untouched, so a
    // reused one would carry values over from the case before.
    AppOptions options;
    AppOptions* result =
        AppOptions::LoadOptionsFromJson(Fixture(test_case.fixture), &options);
    // On success the answer is the very record passed in, not a copy.
    EXPECT_EQ(result, test_case.loads ? &options : nullptr);
    ExpectSameOptions(options, test_case.expected);
    // Matches number and order, so an extra message fails the case as well.
    EXPECT_THAT(log.lines(), ElementsAreArray(test_case.lines));
  }
}

TEST(LoadOptionsFromJsonTest, MadeRecordIsReturnedOnlyOnSuccess) {
  test_support::TestLogCapture log;
  std::unique_ptr<AppOptions> loaded =
      AppOptions::LoadOptionsFromJson(Fixture("good.json"));
  ASSERT_NE(loaded, nullptr);
  ExpectSameOptions(*loaded, GoodOptions());
  // The project fields were already copied when this load fails, but the half-filled record is
  // dropped and the caller sees only null.
  EXPECT_EQ(AppOptions::LoadOptionsFromJson(Fixture("no_counting_client.json")),
            nullptr);
  EXPECT_EQ(AppOptions::LoadOptionsFromJson(""), nullptr);
}

// Without a record, the loader makes one: answered on success (the caller
// owns it), deleted again on failure. Either way the text is read.
TEST(LoadOptionsFromJsonTest, NoRecordGivenMakesOne) {
  const struct {
    const char* fixture;
    bool loads;
    std::vector<::testing::Matcher<LogLine>> lines;
  } kCases[] = {
      {"good.json", true, {}},
      {"no_counting_client.json",
       false,
       {LogLine{kLogLevelError,
                "'client' data (oauth client ID, API key etc.) not found in "
                "Nimbus config."},
        Warning("API key"), Warning("App ID")}},
      {"not_json.txt", false, {kParseError}},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.fixture);
    test_support::TestLogCapture log(kLogLevelWarning);
    // The two-argument overload returns a raw pointer. With no record given the caller owns the
    // result, so it goes straight into a unique_ptr.
    std::unique_ptr<AppOptions> made(
        AppOptions::LoadOptionsFromJson(Fixture(test_case.fixture), nullptr));
    EXPECT_EQ(made != nullptr, test_case.loads);
    if (made != nullptr) ExpectSameOptions(*made, GoodOptions());
    EXPECT_THAT(log.lines(), ElementsAreArray(test_case.lines));
  }
}

TEST(SetDefaultConfigDirectoryTest, AppendsASeparatorWhenMissing) {
  // Either kind of slash at the end counts as a separator and is kept; only a name without one
  // gets a backslash, so "config" grows by one character.
  const struct {
    const char* given;
    const char* stored;
  } kCases[] = {
      {"", ""},
      {"config", "config\\"},
      {"config/", "config/"},
      {"C:\\config\\", "C:\\config\\"},
  };
  for (const auto& test_case : kCases) {
    AppOptions::SetDefaultConfigDirectory(test_case.given);
    EXPECT_EQ(AppOptions::DefaultConfigDirectory(), test_case.stored)
        << test_case.given;
  }
  // The setting outlives this test, so it is reset for the tests that run after it.
  AppOptions::SetDefaultConfigDirectory("");
}

// Points the default configuration directory at an empty temporary folder.
class DefaultOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PathOf joins this same string with a file name, so the paths in the expected messages agree
    // with those the loader builds.
    AppOptions::SetDefaultConfigDirectory(config_.utf8_with_slash());
  }
  void TearDown() override { AppOptions::SetDefaultConfigDirectory(""); }

  // Tests also call this again with the same name to replace the content between two loads.
  void Place(const std::string& file_name, const std::string& content) {
    WriteFileBytes(config_.path() / file_name, content);
  }
  std::string PathOf(const char* file_name) const {
    return config_.utf8_with_slash() + file_name;
  }
  // The one error expected when neither default file can be used. It names both full paths, the
  // desktop file first.
  LogLine MissingBoth() const {
    return {kLogLevelError, "Unable to load Nimbus app options ([" +
                                PathOf(kDesktopFile) + ", " +
                                PathOf(kServicesFile) +
                                "] are missing or malformed)"};
  }

  TempDir config_;
  // Captures from the construction of the fixture on, so a test with several steps has to clear it
  // before it checks the lines of a later step.
  test_support::TestLogCapture log_;
};

// A missing first file is no error as long as the second one loads, hence the empty log.
TEST_F(DefaultOptionsTest, SecondFileIsUsedWhenTheFirstIsMissing) {
  Place(kServicesFile, Fixture("good.json"));
  std::unique_ptr<AppOptions> loaded = AppOptions::LoadDefaultOptions();
  ASSERT_NE(loaded, nullptr);
  ExpectSameOptions(*loaded, GoodOptions());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(DefaultOptionsTest, DesktopFileComesFirst) {
  Place(kDesktopFile, Fixture("two_clients.json"));
  Place(kServicesFile, Fixture("good.json"));
  std::unique_ptr<AppOptions> loaded = AppOptions::LoadDefaultOptions();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->package_name, "com.kinly.second");
}

// Unlike a missing file, a malformed one is logged. The load still succeeds with the second file,
// and the combined error naming both files does not appear.
TEST_F(DefaultOptionsTest, MalformedFirstFileIsReportedAndSecondUsed) {
  Place(kDesktopFile, Fixture("not_json.txt"));
  Place(kServicesFile, Fixture("good.json"));
  AppOptions options;
  EXPECT_EQ(AppOptions::LoadDefaultOptions(&options), &options);
  EXPECT_EQ(options.api_key, "KEY-kinly-0001");
  EXPECT_THAT(log_.lines(), ElementsAre(kParseError));
}

TEST_F(DefaultOptionsTest, NeitherFileGivesOneErrorNamingBoth) {
  EXPECT_EQ(AppOptions::LoadDefaultOptions(), nullptr);
  EXPECT_THAT(log_.lines(), ElementsAre(MissingBoth()));
}

TEST_F(DefaultOptionsTest, NoRecordGivenMakesOne) {
  // The null argument selects the overload that returns a raw pointer; the unique_ptr takes over
  // the record the loader makes.
  std::unique_ptr<AppOptions> missing(AppOptions::LoadDefaultOptions(nullptr));
  EXPECT_EQ(missing, nullptr);
  EXPECT_THAT(log_.lines(), ElementsAre(MissingBoth()));

  // Drops the error of the first half, so that the empty log at the end speaks for the second load
  // alone.
  log_.Clear();
  Place(kServicesFile, Fixture("good.json"));
  std::unique_ptr<AppOptions> made(AppOptions::LoadDefaultOptions(nullptr));
  ASSERT_NE(made, nullptr);
  ExpectSameOptions(*made, GoodOptions());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(DefaultOptionsTest, FilesOverTheSizeLimitCountAsMissing) {
  // good.json padded with blanks to exactly the limit, and one byte more.
  std::string at_limit = Fixture("good.json");
  // Guards the resize below, which would cut the JSON short if the fixture were longer than the
  // limit.
  ASSERT_LT(at_limit.size(), static_cast<size_t>(kMaxConfigFileSize));
  // Blanks after the closing brace are plain JSON whitespace, so the padding changes the size but
  // not the parsed values.
  at_limit.resize(static_cast<size_t>(kMaxConfigFileSize), ' ');

  Place(kServicesFile, at_limit);
  std::unique_ptr<AppOptions> loaded = AppOptions::LoadDefaultOptions();
  ASSERT_NE(loaded, nullptr);
  ExpectSameOptions(*loaded, GoodOptions());
  EXPECT_THAT(log_.lines(), IsEmpty());

  // At the limit plus one byte the file is passed over without a parse error; only the error
  // naming both files is logged.
  Place(kServicesFile, at_limit + " ");
  EXPECT_EQ(AppOptions::LoadDefaultOptions(), nullptr);
  EXPECT_THAT(log_.lines(), ElementsAre(MissingBoth()));
}

TEST_F(DefaultOptionsTest, FileLoadReportsFalseForMissingOrBadContent) {
  // A null record is accepted here, so the call reports by its bool alone whether the file holds a
  // loadable config.
  EXPECT_FALSE(AppOptions::LoadOptionsFromFile(PathOf(kServicesFile), nullptr));
  EXPECT_FALSE(AppOptions::LoadOptionsFromFile("", nullptr));
  Place(kServicesFile, Fixture("good.json"));
  EXPECT_TRUE(AppOptions::LoadOptionsFromFile(PathOf(kServicesFile), nullptr));
  Place(kServicesFile, "");
  EXPECT_FALSE(AppOptions::LoadOptionsFromFile(PathOf(kServicesFile), nullptr));
}

TEST(DefaultOptionsWorkingDirectoryTest, EmptyDirectoryMeansTheWorkingDirectory) {
  TempDir working;
  // The working directory belongs to the whole process, so it is saved here and put back below.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(working.path());
  AppOptions::SetDefaultConfigDirectory("");
  {
    // This capture ends with the block, before the second load. The expected message holds bare
    // file names, as there is no directory to put in front of them.
    test_support::TestLogCapture log;
    EXPECT_EQ(AppOptions::LoadDefaultOptions(), nullptr);
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{
                    kLogLevelError,
                    "Unable to load Nimbus app options ([" +
                        std::string(kDesktopFile) + ", " + kServicesFile +
                        "] are missing or malformed)"}));
  }
  WriteFileBytes(working.path() / kDesktopFile, Fixture("good.json"));
  std::unique_ptr<AppOptions> loaded = AppOptions::LoadDefaultOptions();
  // Restored before the ASSERT below, which leaves the test on failure and would otherwise keep
  // later tests in the temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_NE(loaded, nullptr);
  ExpectSameOptions(*loaded, GoodOptions());
}

TEST_F(DefaultOptionsTest, CompleteWithAllRequiredSetReadsNoFile) {
  // Reading this file would log a parse error.
  Place(kDesktopFile, Fixture("not_json.txt"));
  AppOptions options;
  options.api_key = "given-key";
  options.app_id = "given-app";
  options.project_id = "given-project";
  // API key, app ID and project ID are the required fields; with all three given there is nothing
  // to look up.
  EXPECT_TRUE(options.CompleteRequiredOptions());
  EXPECT_EQ(options.api_key, "given-key");
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(DefaultOptionsTest, CompleteFillsOnlyEmptyRequiredFields) {
  Place(kServicesFile, Fixture("good.json"));
  AppOptions options;
  options.api_key = "given-key";
  options.app_id = "given-app";
  EXPECT_TRUE(options.CompleteRequiredOptions());
  // Only project_id comes from the file. good.json also has a database URL, a storage bucket and
  // more, but those are not required fields and have to stay empty.
  AppOptions expected;
  expected.api_key = "given-key";
  expected.app_id = "given-app";
  expected.project_id = "kinly-demo";
  ExpectSameOptions(options, expected);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(DefaultOptionsTest, CompleteWithoutAFileFails) {
  AppOptions options;
  options.api_key = "given-key";
  EXPECT_FALSE(options.CompleteRequiredOptions());
  EXPECT_EQ(options.api_key, "given-key");
  // Three errors in order: the default loader finds no file, the completion reports that failure,
  // and the final check finds required fields still empty. The key given by the caller is kept.
  EXPECT_THAT(
      log_.lines(),
      ElementsAre(MissingBoth(),
                  LogLine{kLogLevelError,
                          "Failed to load default options when attempting to "
                          "populate missing fields"},
                  LogLine{kLogLevelError,
                          "App ID, API key, and Project ID must be specified "
                          "in App options."}));
}

TEST_F(DefaultOptionsTest, CompleteWithAFileThatLacksARequiredFieldFails) {
  Place(kServicesFile, Fixture("no_api_key.json"));
  AppOptions options;
  EXPECT_FALSE(options.CompleteRequiredOptions());
  // Fields the file does supply are filled in even though the call answers false.
  EXPECT_EQ(options.app_id, "1:1:android:1");
  EXPECT_EQ(options.project_id, "kinly-demo");
  // The file itself loads, so there is no message about failing to load the defaults: just the
  // loader's warning, then the error of the final check.
  EXPECT_THAT(log_.lines(),
              ElementsAre(Warning("API key"),
                          LogLine{kLogLevelError,
                                  "App ID, API key, and Project ID must be "
                                  "specified in App options."}));
}

// File-system faults while the default files are read (a file held open
// without sharing by another program, a size that cannot be read, a device
// error while reading): the file counts as missing, without a message, and
// the next one is tried; once the fault is gone the next call reads the
// first file again.
TEST_F(DefaultOptionsTest, FileSystemFaultsCountAsMissingAndTheNextCallRecovers) {
  using Operation = FaultInjectingFileSystem::Operation;
  // The files name different packages, so the record tells which one was read in each step.
  Place(kDesktopFile, Fixture("two_clients.json"));
  Place(kServicesFile, Fixture("good.json"));
  const struct {
    const char* name;
    Operation operation;
  } kCases[] = {
      {"sharing violation on open", Operation::kOpenForReading},
      {"size cannot be read", Operation::kSize},
      {"read error", Operation::kRead},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    // A new file system per case keeps a fault set for one operation from reaching the next case.
    FaultInjectingFileSystem file_system;
    log_.Clear();
    // A single fault hits the desktop file, which is tried first. The second file then reads
    // normally, so the values of good.json are expected.
    file_system.Fail(test_case.operation, 1);
    AppOptions options;
    EXPECT_EQ(AppOptions::LoadDefaultOptions(&options, file_system), &options);
    ExpectSameOptions(options, GoodOptions());
    EXPECT_THAT(log_.lines(), IsEmpty());

    // Without a count the fault stays until Heal(), so both default files fail, and so does the
    // direct load after them.
    file_system.Fail(test_case.operation);
    EXPECT_EQ(AppOptions::LoadDefaultOptions(nullptr, file_system), nullptr);
    EXPECT_FALSE(AppOptions::LoadOptionsFromFile(PathOf(kServicesFile), nullptr,
                                                 file_system));
    // One error for the two failed calls: it comes from the default load, while
    // LoadOptionsFromFile answers false without logging.
    EXPECT_THAT(log_.lines(), ElementsAre(MissingBoth()));

    file_system.Heal();
    log_.Clear();
    AppOptions again;
    EXPECT_EQ(AppOptions::LoadDefaultOptions(&again, file_system), &again);
    // The desktop file is back in first place, so the earlier failure was not remembered.
    EXPECT_EQ(again.package_name, "com.kinly.second");
    EXPECT_THAT(log_.lines(), IsEmpty());
  }
}

}  // namespace
}  // namespace nimbus
