/*
 * Checks how HeartbeatStorage names, creates, reads and replaces its file, using real files in a
 * folder the fixture owns. It works from both sides: records written through the storage are
 * compared with bytes built here directly with FlatBuffers, and bytes planted in the file are read
 * back through the storage. The return value, the output record and the captured log are checked
 * together, because unreadable content counts as an empty record while a missing or oversized file
 * is a logged failure. A test that plants bytes in the heartbeat file constructs the storage
 * first, since the path comes from it.
 */
#include "nimbus/app/heartbeat/heartbeat_storage.h"

#include <filesystem>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_test_support.h"
#include "nimbus/runtime/app_data_dir.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace heartbeat {
namespace {

using LogLine = nimbus::test_support::TestLogCapture::Line;
using kinly::test_support::ReadExistingFileBytes;
using kinly::test_support::WriteFileBytes;
using nimbus::test_support::ScopedAppDataFolder;
using test_support::BuildFile;
using test_support::kField0;
using test_support::kField1;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The agents are inserted with b before a, so a test that expects agent-a/1 first proves key order
// rather than insertion order. One agent has two dates and the other has one, which covers both a
// list and a single entry.
StoredHeartbeats SampleValue() {
  StoredHeartbeats value;
  value.last_logged_date = "2026-03-02";
  value.heartbeats["agent-b/1"] = {"2026-03-01", "2026-03-02"};
  value.heartbeats["agent-a/1"] = {"2026-02-27"};
  return value;
}

// The folder object is also the file system handed to the storage, so the paths resolve inside the
// test's own folder. Each test makes its storage as a local, which is therefore destroyed before
// the folder and the log capture.
class HeartbeatStorageTest : public ::testing::Test {
 protected:
  std::filesystem::path FilePath(const HeartbeatStorage& storage) const {
    return std::filesystem::path(storage.path());
  }
  // Joins the folder and the file name separately from the storage, so the comparison checks how
  // the path is put together. The name itself comes from the storage's own rule; the literal names
  // in the file name tests are what pin that rule down.
  std::string ExpectedPath(const std::string& key) {
    return AppDataDir(folder_, "nimbus-heartbeat", false, nullptr) + "/" +
           HeartbeatStorage::FileNameForKey(key);
  }

  ScopedAppDataFolder folder_;
  nimbus::test_support::TestLogCapture log_;
};

TEST(HeartbeatFileNameTest, RemovesTheListedCharacters) {
  // The long key lists the removed characters one by one, each between two letters, so a character
  // that slipped through would show in the result. Underscore, hyphen, space, digits and the two
  // bytes of the accented letter stay. An empty key leaves just the prefix, and "../../evil" loses
  // its dots and slashes, so it cannot climb out of the folder.
  const struct {
    const char* key;
    const char* file_name;
  } kCases[] = {
      {"com.example.app.__NIMAPP_DEFAULT",
       "heartbeats-comexampleapp__NIMAPP_DEFAULT"},
      {".__NIMAPP_DEFAULT", "heartbeats-__NIMAPP_DEFAULT"},
      {"a/b\\c?d%e*f:g|h\"i<j>k.l,m;n=o", "heartbeats-abcdefghijklmno"},
      {"../../evil", "heartbeats-evil"},
      {"", "heartbeats-"},
      {"caf\xC3\xA9 app-1_x", "heartbeats-caf\xC3\xA9 app-1_x"},
  };
  for (const auto& test_case : kCases) {
    EXPECT_EQ(HeartbeatStorage::FileNameForKey(test_case.key),
              test_case.file_name)
        << test_case.key;
  }
}

// A key with a NUL (a package name from a configuration file may hold one)
// ends its file name there, as the system would end the path; the temporary
// file then still has a name of its own beside the heartbeat file.
TEST_F(HeartbeatStorageTest, KeyWithANulEndsTheFileNameThere) {
  // The length is given because a string made from the bare literal would stop at the NUL: 9
  // characters before it, the NUL, and 11 after it make 21. The name rule cuts at the NUL, leaving
  // "com.kinly", and then removes the dot to give "comkinly".
  const std::string key("com.kinly\0../evil.app", 21);
  EXPECT_EQ(HeartbeatStorage::FileNameForKey(key), "heartbeats-comkinly");
  EXPECT_EQ(HeartbeatStorage::FileNameForKey(std::string("\0x", 2)), "heartbeats-");

  HeartbeatStorage storage(key, GetSystemLogger(), folder_);
  EXPECT_EQ(FilePath(storage).filename().u8string(), "heartbeats-comkinly");
  // A NUL left inside either path would cut it short when it is passed to the system as a C
  // string, and the ending that sets the temporary file apart would be lost.
  EXPECT_EQ(storage.path().find(platform::NativeChar('\0')), platform::NativeString::npos);
  EXPECT_EQ(storage.temporary_path().find(platform::NativeChar('\0')),
            platform::NativeString::npos);
  EXPECT_NE(storage.temporary_path(), storage.path());
}

TEST_F(HeartbeatStorageTest, ConstructionCreatesAnEmptyFileThatReadsEmpty) {
  HeartbeatStorage storage("com.example.app.__NIMAPP_DEFAULT",
                           GetSystemLogger(), folder_);
  EXPECT_EQ(storage.path_utf8(),
            ExpectedPath("com.example.app.__NIMAPP_DEFAULT"));
  EXPECT_EQ(FilePath(storage).filename().u8string(),
            "heartbeats-comexampleapp__NIMAPP_DEFAULT");
  ASSERT_TRUE(std::filesystem::exists(FilePath(storage)));
  EXPECT_EQ(std::filesystem::file_size(FilePath(storage)), 0u);

  // Starts from a filled record so that a read which returned true without touching its output
  // would be caught; an empty file has to reset the record.
  StoredHeartbeats value = SampleValue();
  EXPECT_TRUE(storage.ReadHeartbeats(&value));
  EXPECT_EQ(value, StoredHeartbeats());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageTest, ConstructionKeepsAnExistingFile) {
  {
    // The first storage is gone before the second is made, so the record can only come from the
    // file. Construction creates a file when there is none and must not truncate one that exists.
    HeartbeatStorage first("pkg.app", GetSystemLogger(), folder_);
    ASSERT_TRUE(first.WriteHeartbeats(SampleValue()));
  }
  HeartbeatStorage second("pkg.app", GetSystemLogger(), folder_);
  StoredHeartbeats value;
  ASSERT_TRUE(second.ReadHeartbeats(&value));
  EXPECT_EQ(value, SampleValue());
}

TEST_F(HeartbeatStorageTest, WriteThenReadDropsAgentsWithoutDates) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  StoredHeartbeats written = SampleValue();
  // The agent without dates is dropped by the read, not by the write: the build order test below
  // expects a table for such an agent in the file.
  written.heartbeats["agent-c/1"] = {};
  ASSERT_TRUE(storage.WriteHeartbeats(written));

  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, SampleValue());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// The bytes on disk: root offset first (no identifier, no size prefix), the
// root's field 0 the date and field 1 one table per agent in key order, each
// with the agent in field 0 and its dates in field 1.
TEST_F(HeartbeatStorageTest, WrittenFileHasTheDocumentedLayout) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleValue()));
  const std::string bytes = ReadExistingFileBytes(FilePath(storage));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The bytes are followed here without a FlatBuffers verifier, so the size is checked before the
  // four-byte root offset is read, and the offset is checked before it is used.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_LT(flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data), bytes.size());

  const auto* root = flatbuffers::GetRoot<flatbuffers::Table>(data);
  // GetPointer gives null for a field that is absent from the table, so a missing date has to stop
  // the test before it is dereferenced.
  ASSERT_NE(root->GetPointer<const flatbuffers::String*>(kField0), nullptr);
  EXPECT_EQ(root->GetPointer<const flatbuffers::String*>(kField0)->str(),
            "2026-03-02");
  const auto* tables = root->GetPointer<
      const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>*>(
      kField1);
  ASSERT_NE(tables, nullptr);
  ASSERT_EQ(tables->size(), 2u);
  // Each table is flattened to its agent followed by its dates, so one ordered comparison covers
  // the order of the agents and of the dates within each agent.
  std::vector<std::string> seen;
  for (const flatbuffers::Table* table : *tables) {
    std::string text =
        table->GetPointer<const flatbuffers::String*>(kField0)->str();
    const auto* dates = table->GetPointer<
        const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>*>(
        kField1);
    for (const flatbuffers::String* date : *dates) text += " " + date->str();
    seen.push_back(text);
  }
  EXPECT_THAT(seen, ElementsAre("agent-a/1 2026-02-27",
                                "agent-b/1 2026-03-01 2026-03-02"));
}

// The documented build order of a written file: the last-logged date; then
// per agent its name, its dates one by one, the vector of the dates and its
// table (dates added before the name); then the vector of the agent tables;
// then the root (that vector added before the date).
std::string BuildInWriteOrder(const StoredHeartbeats& value) {
  // The builder fills its buffer from the end towards the front, so the order of the calls decides
  // where each piece lands. The 1024 is only a starting capacity; the buffer grows when a record
  // needs more.
  flatbuffers::FlatBufferBuilder builder(1024);
  // The string is created even for an empty date, so the root still has field 0, holding a string
  // of length zero.
  auto date = builder.CreateString(value.last_logged_date);
  std::vector<flatbuffers::Offset<flatbuffers::Table>> tables;
  for (const auto& entry : value.heartbeats) {
    // Strings and vectors have to be finished before StartTable, because FlatBuffers does not
    // allow another object to be built while a table is open.
    auto agent = builder.CreateString(entry.first);
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates;
    for (const std::string& day : entry.second) {
      dates.push_back(builder.CreateString(day));
    }
    auto date_vector = builder.CreateVector(dates);
    const auto start = builder.StartTable();
    // Swapping these two calls would give a table that reads the same but has different bytes, and
    // the byte comparison would fail.
    builder.AddOffset(kField1, date_vector);
    builder.AddOffset(kField0, agent);
    tables.push_back(
        flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)));
  }
  auto table_vector = builder.CreateVector(tables);
  const auto start = builder.StartTable();
  builder.AddOffset(kField1, table_vector);
  builder.AddOffset(kField0, date);
  builder.Finish(
      flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)));
  // Copies by pointer and size because the data holds zero bytes, and because the builder's buffer
  // ends with this function.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

// Written files are byte for byte what the documented build order gives, so
// a file written by another build of this program stays identical.
TEST_F(HeartbeatStorageTest, WrittenBytesFollowTheDocumentedBuildOrder) {
  // The cases vary the date and the agents separately, so a writer that left out an empty string,
  // an empty vector or a table without dates would differ in at least one of them.
  StoredHeartbeats no_date = SampleValue();
  no_date.last_logged_date.clear();
  StoredHeartbeats with_dateless_agent = SampleValue();
  with_dateless_agent.heartbeats["agent-c/1"] = {};
  StoredHeartbeats date_only;
  date_only.last_logged_date = "2026-03-02";
  const struct {
    const char* name;
    StoredHeartbeats value;
  } kCases[] = {
      {"empty date, no agents", StoredHeartbeats()},
      {"date, no agents", date_only},
      {"empty date, two agents", no_date},
      {"date, two agents", SampleValue()},
      {"an agent without dates", with_dateless_agent},
  };
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    ASSERT_TRUE(storage.WriteHeartbeats(test_case.value));
    EXPECT_EQ(ReadExistingFileBytes(FilePath(storage)),
              BuildInWriteOrder(test_case.value));
  }
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageTest, TablesOfOneAgentAreMergedInFileOrder) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  // The file is built by hand because a record holds one entry per agent and could not produce two
  // tables for z. The first table gives z 2026-01-01 and the third adds 2026-01-03, while the
  // agent without dates leaves no entry.
  WriteFileBytes(FilePath(storage),
                 BuildFile("2026-01-03", {{"z", {"2026-01-01"}},
                                          {"a", {"2026-01-02"}},
                                          {"z", {"2026-01-03"}},
                                          {"empty", {}}}));
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  StoredHeartbeats expected;
  expected.last_logged_date = "2026-01-03";
  expected.heartbeats["a"] = {"2026-01-02"};
  expected.heartbeats["z"] = {"2026-01-01", "2026-01-03"};
  EXPECT_EQ(read, expected);
}

TEST_F(HeartbeatStorageTest, ShortCorruptOrForeignContentReadsAsEmpty) {
  const std::string valid = BuildFile("2026-01-01", {{"a", {"2026-01-01"}}});
  std::string bad_offset = valid;
  // Changes only the low byte of the little-endian root offset, to 127, and leaves the rest of the
  // file as it was.
  bad_offset[0] = '\x7f';
  std::string random_bytes;
  // A fixed formula keeps the bytes the same on every run: 7, 158, 53 and so on. As 151 is odd,
  // the first 256 steps go through every byte value once.
  for (int i = 0; i < 300; ++i) {
    random_bytes += static_cast<char>((i * 151 + 7) % 256);
  }
  flatbuffers::FlatBufferBuilder foreign;
  {
    // A well-formed buffer of another schema: field 0 holds the number 12345 where a heartbeat
    // file has the offset of a string. The value differs from the default of 0, as the builder
    // would otherwise leave the field out.
    const auto start = foreign.StartTable();
    foreign.AddElement<int32_t>(kField0, 12345, 0);
    foreign.Finish(flatbuffers::Offset<flatbuffers::Table>(foreign.EndTable(start)));
  }
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"four bytes", std::string("\x08\0\0\0", 4)},
      {"zero root offset", std::string(16, '\0')},
      {"root offset outside", bad_offset},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"random", random_bytes},
      {"json", "{\"last_logged_date\": \"2026-01-01\"}"},
      {"other table layout",
       std::string(reinterpret_cast<const char*>(foreign.GetBufferPointer()),
                    foreign.GetSize())},
  };
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  for (const auto& test_case : kCases) {
    WriteFileBytes(FilePath(storage), test_case.bytes);
    // Refilled for each case, so the empty result has to come from this read and not from the case
    // before.
    StoredHeartbeats read = SampleValue();
    EXPECT_TRUE(storage.ReadHeartbeats(&read)) << test_case.name;
    EXPECT_EQ(read, StoredHeartbeats()) << test_case.name;
  }
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageTest, FilesOverTheSizeLimitAreRefused) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  std::string at_limit = BuildFile("2026-01-01", {{"a", {"2026-01-01"}}});
  // The root offset counts from the front, so zero bytes added at the end do not disturb the
  // record. A file of exactly the limit is still read; the single byte appended below takes it
  // over.
  at_limit.resize(static_cast<size_t>(kMaxHeartbeatFileSize), '\0');
  WriteFileBytes(FilePath(storage), at_limit);
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read.last_logged_date, "2026-01-01");

  WriteFileBytes(FilePath(storage), at_limit + '\0');
  read = SampleValue();
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  // A refused read leaves the caller's record untouched, unlike a read of corrupt content, which
  // succeeds and empties it.
  EXPECT_EQ(read, SampleValue());
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError, "'" + storage.path_utf8() +
                                                      "' is too large to read."}));
}

TEST_F(HeartbeatStorageTest, MissingFileIsNotReadable) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  // Has to come after construction, which would create the file again.
  std::filesystem::remove(FilePath(storage));
  StoredHeartbeats read = SampleValue();
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, SampleValue());
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError,
                                  "Unable to open '" + storage.path_utf8() +
                                      "' for reading."}));
}

// A write that cannot complete leaves the earlier file as it was.
TEST_F(HeartbeatStorageTest, FailedWriteKeepsTheEarlierContent) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleValue()));
  // Something in the way of the temporary file.
  const std::filesystem::path temp(storage.temporary_path());
  // A folder cannot be opened as a file, and the entry inside keeps it from being removed as an
  // empty folder. The expected line names the heartbeat file, not the temporary one that was
  // blocked.
  std::filesystem::create_directory(temp);
  WriteFileBytes(temp / "occupied", "x");

  StoredHeartbeats changed;
  changed.last_logged_date = "2027-01-01";
  EXPECT_FALSE(storage.WriteHeartbeats(changed));
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, SampleValue());
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError,
                                  "Unable to open '" + storage.path_utf8() +
                                      "' for writing."}));
}

TEST_F(HeartbeatStorageTest, FailedReplaceIsReported) {
  // The test's folder on the real file system, with the waits between
  // attempts only recorded.
  FaultInjectingFileSystem file_system(folder_);
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system);
  // A folder where the file should be cannot be replaced by a file.
  std::filesystem::remove(FilePath(storage));
  // Here the temporary file can be written and only the final replace fails, so this reaches the
  // retry loop that the blocked temporary file above never gets to.
  std::filesystem::create_directory(FilePath(storage));
  WriteFileBytes(FilePath(storage) / "occupied", "x");
  EXPECT_FALSE(storage.WriteHeartbeats(SampleValue()));
  EXPECT_TRUE(std::filesystem::is_directory(FilePath(storage)));
  const std::filesystem::path temp(storage.temporary_path());
  EXPECT_FALSE(std::filesystem::exists(temp));
  // Waits fall between attempts, so there is one fewer than the attempts: the last failure is
  // reported at once, and the temporary file is removed.
  EXPECT_EQ(file_system.sleeps().size(), static_cast<size_t>(kMaxReplaceAttempts - 1));
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError, "Unable to replace '" +
                                                      storage.path_utf8() +
                                                      "'."}));
}

// A write interrupted before it completed (the process died) leaves only a
// partial temporary file: the heartbeat file still holds the earlier record,
// and the next write replaces both.
TEST_F(HeartbeatStorageTest, InterruptedWriteLeavesTheEarlierContent) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleValue()));
  const std::filesystem::path temp(storage.temporary_path());
  const std::string next = BuildFile("2027-01-01", {{"a", {"2027-01-01"}}});
  // The half record carries a different date from the stored one, so a read that picked up the
  // temporary file would not match the sample.
  WriteFileBytes(temp, next.substr(0, next.size() / 2));

  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, SampleValue());

  StoredHeartbeats changed;
  changed.last_logged_date = "2027-01-01";
  changed.heartbeats["a"] = {"2027-01-01"};
  ASSERT_TRUE(storage.WriteHeartbeats(changed));
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, changed);
  // The write had to get past the leftover file, and its rename then used up the temporary name.
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(HeartbeatStorageTest, NoFolderMeansEveryOperationFails) {
  // A file where the heartbeat folder should be.
  WriteFileBytes(folder_.path() / "nimbus-heartbeat", "not a folder");
  std::string folder_error;
  // Fetches the folder's error text first, so the storage's first log line can be compared with it
  // exactly.
  EXPECT_EQ(AppDataDir(folder_, "nimbus-heartbeat", true, &folder_error), "");
  ASSERT_FALSE(folder_error.empty());

  HeartbeatStorage storage("pkg.app", GetSystemLogger(), folder_);
  EXPECT_EQ(storage.path_utf8(), "");
  StoredHeartbeats read;
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_FALSE(storage.WriteHeartbeats(SampleValue()));
  // The first two lines come from construction, which reports the folder and then the file it
  // could not create. The read and the write then add one line each.
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError, folder_error},
                          LogLine{kLogLevelError, "Unable to open ''."},
                          LogLine{kLogLevelError,
                                  "Unable to open '' for reading."},
                          LogLine{kLogLevelError,
                                  "Unable to open '' for writing."}));
}

// A key whose file name the system cannot store is told once, with the
// reason, when the storage is made (an app's creation), not at every read
// and write; the file name rule itself stays as it is. Windows refuses the
// control characters 1 to 31 in names, POSIX takes them; no system takes a
// name (here the temporary file's, the longer one) over 255 units.
TEST_F(HeartbeatStorageTest, AKeyTheSystemCannotStoreIsToldOnceWithTheReason) {
  // The prefix "heartbeats-" adds 11 units: 300 becomes 311, over the limit, while 200 becomes 211
  // and leaves 44 for the temporary file's ending. The control character case is storable or not
  // depending on the platform.
  const struct {
    std::string key;
    bool storable;
    const char* reason;
  } cases[] = {
      {"pkg.app\x01tab\x1f", !platform::kFileNamesRefuseControlCharacters,
       "the name holds a control character, which file names cannot"},
      {std::string(300, 'k'), false, "the name is longer than a file name can be"},
      {std::string(200, 'k'), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.size());
    // Cleared before the storage is made, since the one expected line is logged during
    // construction.
    log_.Clear();
    HeartbeatStorage storage(c.key, GetSystemLogger(), folder_);
    StoredHeartbeats read;
    // Three rounds of failing writes and reads must add nothing to the log, which is how the
    // single report is proved.
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(storage.WriteHeartbeats(SampleValue()), c.storable);
      EXPECT_EQ(storage.ReadHeartbeats(&read), c.storable);
    }
    if (c.storable) {
      EXPECT_EQ(read, SampleValue());
      EXPECT_THAT(log_.lines(), IsEmpty());
    } else {
      EXPECT_THAT(log_.lines(),
                  ElementsAre(LogLine{kLogLevelError, "Unable to store heartbeats in '" +
                                                          ExpectedPath(c.key) + "': " + c.reason +
                                                          "."}));
    }
  }
}

TEST_F(HeartbeatStorageTest, ErrorsGoThroughTheGivenLogger) {
  // This logger passes on only messages of the assert level, so the error for a missing file is
  // dropped. A storage that logged straight to the system logger would still leave its line in the
  // capture.
  Logger quiet(&GetSystemLogger(), kLogLevelAssert);
  HeartbeatStorage storage("pkg.app", quiet, folder_);
  std::filesystem::remove(FilePath(storage));
  StoredHeartbeats read;
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
