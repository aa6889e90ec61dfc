// The heartbeat storage under file-system faults, injected through the
// storage's file system: every fault is answered by its log line, the stored
// record survives it, no temporary file is left behind, and the next call
// after the fault works.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/app/heartbeat/heartbeat_storage.h"
#include "nimbus/runtime/app_data_dir.h"
#include "nimbus/runtime/fault_injecting_file_system.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace heartbeat {
namespace {

using LogLine = nimbus::test_support::TestLogCapture::Line;
using Operation = FaultInjectingFileSystem::Operation;
using kinly::test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

StoredHeartbeats Record(const std::string& day) {
  StoredHeartbeats value;
  value.last_logged_date = "2026-05-" + day;
  value.heartbeats["agent-a/1"] = {"2026-05-01", "2026-05-" + day};
  value.heartbeats["agent-b/2"] = {"2026-05-" + day};
  return value;
}

// A storage whose application-data folder is a private temporary folder,
// reached only through a fault-injecting file system.
class HeartbeatStorageFaultTest : public ::testing::Test {
 protected:
  HeartbeatStorageFaultTest() {
    file_system_.SetLocalAppDataFolder(root_.path().native());
  }

  std::filesystem::path Folder() const { return root_.path() / "nimbus-heartbeat"; }
  std::filesystem::path File(const HeartbeatStorage& storage) const {
    return std::filesystem::path(storage.path());
  }
  // The names of the temporary files in the heartbeat folder.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(Folder())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    }
    return names;
  }
  StoredHeartbeats ReadBack(const HeartbeatStorage& storage) {
    StoredHeartbeats value;
    EXPECT_TRUE(storage.ReadHeartbeats(&value));
    return value;
  }

  TempDir root_;
  FaultInjectingFileSystem file_system_;
  nimbus::test_support::TestLogCapture log_;
};

TEST_F(HeartbeatStorageFaultTest, DataReachesTheDeviceBeforeTheReplaceAndTheFolderAfter) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  file_system_.ClearCalls();
  // The first write also looks for temporary files of ended writers.
  ASSERT_TRUE(storage.WriteHeartbeats(Record("9")));
  EXPECT_THAT(file_system_.calls(),
              ElementsAre("list-folder", "open-for-writing", "append", "sync", "close",
                          "replace", "sync-folder"));
  file_system_.ClearCalls();
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  EXPECT_THAT(file_system_.calls(),
              ElementsAre("open-for-writing", "append", "sync", "close", "replace",
                          "sync-folder"));
  EXPECT_EQ(ReadBack(storage), Record("10"));
  EXPECT_THAT(Temporaries(), IsEmpty());
}

// Each fault hits one call while an earlier record is stored. The call fails
// with its line (or, for a fault the storage works around, succeeds without
// one); afterwards the earlier record is still there, no temporary file is
// left, and once the fault is gone the next write and read work.
TEST_F(HeartbeatStorageFaultTest, EachFaultIsAnsweredAndTheNextCallRecovers) {
  enum class Call { kRead, kWrite };
  const struct Case {
    const char* name;
    std::function<void(FaultInjectingFileSystem&, const std::filesystem::path& folder)> fault;
    Call call;
    bool succeeds;
    const char* line;  // "%s": the file's path; null: no line
    bool keeps_record;  // false: the fault itself took the record away
  } kCases[] = {
      {"disk full", [](FaultInjectingFileSystem& fs, auto&) { fs.LimitSpace(20); },
       Call::kWrite, false, "Unable to write '%s'.", true},
      {"write error", [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kAppend); },
       Call::kWrite, false, "Unable to write '%s'.", true},
      {"flush to the device fails",
       [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kSync); },
       Call::kWrite, false, "Unable to write '%s'.", true},
      {"close fails", [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kClose); },
       Call::kWrite, false, "Unable to write '%s'.", true},
      {"flush of the replace fails",
       [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kFlushBeforeRename); },
       Call::kWrite, false, "Unable to write '%s'.", true},
      {"replace failure",
       [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kRenameFile); },
       Call::kWrite, false, "Unable to replace '%s'.", true},
      {"sharing violation that passes",
       [](FaultInjectingFileSystem& fs, auto&) {
         fs.Fail(Operation::kRenameFile, kMaxReplaceAttempts - 1);
       },
       Call::kWrite, true, nullptr, true},
      {"sharing violation on open for reading",
       [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kOpenForReading); },
       Call::kRead, false, "Unable to open '%s' for reading.", true},
      {"read error", [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kRead); },
       Call::kRead, false, "Unable to read '%s'.", true},
      {"size unknown", [](FaultInjectingFileSystem& fs, auto&) { fs.Fail(Operation::kSize); },
       Call::kRead, false, "Failed to determine size of '%s'.", true},
      {"read-only folder",
       [](FaultInjectingFileSystem& fs, auto&) {
         fs.Fail(Operation::kOpenForWriting);
         fs.Fail(Operation::kCreateFolder);
       },
       Call::kWrite, false, "Unable to open '%s' for writing.", true},
      {"folder missing when writing",
       [](FaultInjectingFileSystem&, const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
       },
       Call::kWrite, true, nullptr, false},
      {"folder missing when reading",
       [](FaultInjectingFileSystem&, const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
       },
       Call::kRead, false, "Unable to open '%s' for reading.", false},
      {"folder missing and not creatable",
       [](FaultInjectingFileSystem& fs, const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
         fs.Fail(Operation::kCreateFolder);
       },
       Call::kWrite, false, "Unable to open '%s' for writing.", false},
  };
  for (const Case& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    file_system_.Heal();
    std::filesystem::remove_all(Folder());
    HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
    ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
    file_system_.ClearCalls();
    log_.Clear();

    test_case.fault(file_system_, Folder());
    StoredHeartbeats read = Record("01");
    const bool result = test_case.call == Call::kWrite
                            ? storage.WriteHeartbeats(Record("11"))
                            : storage.ReadHeartbeats(&read);
    EXPECT_EQ(result, test_case.succeeds);
    std::vector<LogLine> expected_lines;
    if (test_case.line != nullptr) {
      std::string line = test_case.line;
      line.replace(line.find("%s"), 2, storage.path_utf8());
      expected_lines.push_back({kLogLevelError, line});
    }
    EXPECT_THAT(log_.lines(), ElementsAreArray(expected_lines));
    // A failed read leaves the caller's value alone.
    if (test_case.call == Call::kRead) {
      EXPECT_EQ(read, Record("01"));
    }
    EXPECT_THAT(Temporaries(), IsEmpty());

    file_system_.Heal();
    log_.Clear();
    if (test_case.succeeds) {
      EXPECT_EQ(ReadBack(storage), Record("11"));
    } else if (test_case.keeps_record) {
      EXPECT_EQ(ReadBack(storage), Record("10"));
    } else if (test_case.call == Call::kRead) {
      // The failed read made the folder and an empty file again.
      EXPECT_EQ(ReadBack(storage), StoredHeartbeats());
    }
    ASSERT_TRUE(storage.WriteHeartbeats(Record("12")));
    EXPECT_EQ(ReadBack(storage), Record("12"));
    EXPECT_THAT(log_.lines(), IsEmpty());
  }
}

// Failed replacements are tried again after a wait, kMaxReplaceAttempts
// times in all, before the write gives up.
TEST_F(HeartbeatStorageFaultTest, ReplaceIsRetriedABoundedNumberOfTimes) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  file_system_.ClearCalls();
  file_system_.Fail(Operation::kRenameFile);
  EXPECT_FALSE(storage.WriteHeartbeats(Record("11")));
  std::vector<std::string> expected = {"open-for-writing", "append", "sync", "close",
                                       "replace failed"};
  for (int attempt = 2; attempt <= kMaxReplaceAttempts; ++attempt) {
    expected.push_back("sleep");
    expected.push_back("replace failed");
  }
  expected.push_back("remove");
  EXPECT_THAT(file_system_.calls(), ElementsAreArray(expected));
  EXPECT_THAT(file_system_.sleeps(),
              ElementsAreArray(std::vector<uint32_t>(kMaxReplaceAttempts - 1,
                                                     kReplaceRetryDelayMs)));
}

// The flushes around the replace. One that fails before the rename (the
// Windows replace flushes the temporary file through the handle that renames
// it) is a failed write: the earlier record stays, nothing is retried and
// the temporary file goes. One that fails after it (POSIX: the folder sync
// that makes the rename durable) is a failed write too, but the new record
// is in place by then.
TEST_F(HeartbeatStorageFaultTest, FailedFlushesAroundTheReplaceFailTheWrite) {
  const struct Case {
    const char* name;
    Operation fault;
    std::vector<std::string> calls;
    bool new_record_in_place;
  } kCases[] = {
      {"flush before the rename", Operation::kFlushBeforeRename,
       {"open-for-writing", "append", "sync", "close", "replace failed (not flushed)", "remove"},
       false},
      {"folder sync after the rename", Operation::kSyncFolder,
       {"open-for-writing", "append", "sync", "close", "replace", "sync-folder failed"},
       true},
  };
  for (const Case& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    file_system_.Heal();
    HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
    ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
    file_system_.ClearCalls();
    log_.Clear();

    file_system_.Fail(test_case.fault, 1);
    EXPECT_FALSE(storage.WriteHeartbeats(Record("11")));
    EXPECT_THAT(file_system_.calls(), ElementsAreArray(test_case.calls));
    EXPECT_THAT(log_.lines(),
                ElementsAre(LogLine{kLogLevelError,
                                    "Unable to write '" + storage.path_utf8() + "'."}));
    EXPECT_EQ(ReadBack(storage), test_case.new_record_in_place ? Record("11") : Record("10"));
    EXPECT_THAT(Temporaries(), IsEmpty());
    log_.Clear();
    ASSERT_TRUE(storage.WriteHeartbeats(Record("12")));
    EXPECT_EQ(ReadBack(storage), Record("12"));
    EXPECT_THAT(log_.lines(), IsEmpty());
  }
}

// A read that fails must not look like an empty record: a caller that then
// wrote would replace the history it could not see.
TEST_F(HeartbeatStorageFaultTest, ReadErrorIsNotAnEmptyRecord) {
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  file_system_.Fail(Operation::kRead, 1);
  StoredHeartbeats read;
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, StoredHeartbeats());
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError,
                                  "Unable to read '" + storage.path_utf8() + "'."}));
  EXPECT_EQ(ReadBack(storage), Record("10"));
}

// A file that ends before the size the system reported (it shrank between
// the two calls) is not a short record to be read as empty: what was not
// read may be history.
class ShrinkingFile : public ReadableFile {
 public:
  explicit ShrinkingFile(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {}
  bool Size(uint64_t* size) override {
    if (!file_->Size(size)) return false;
    *size += 16;
    return true;
  }
  bool Read(uint64_t offset, size_t size, uint8_t* buffer, size_t* read) override {
    return file_->Read(offset, size, buffer, read);
  }

 private:
  std::unique_ptr<ReadableFile> file_;
};

class ShrinkingFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    std::unique_ptr<ReadableFile> file = target().OpenForReading(path);
    if (!file) return nullptr;
    return std::make_unique<ShrinkingFile>(std::move(file));
  }
};

TEST_F(HeartbeatStorageFaultTest, ReadThatEndsBeforeTheSizeIsNotAnEmptyRecord) {
  ShrinkingFileSystem shrinking(file_system_);
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), shrinking);
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  StoredHeartbeats read = Record("01");
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, Record("01"));
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError,
                                  "Unable to read '" + storage.path_utf8() + "'."}));
}

// Construction in a folder that cannot be made: the folder's line, then the
// file's; every call fails with its line.
TEST_F(HeartbeatStorageFaultTest, FolderThatCannotBeMadeAtConstruction) {
  file_system_.Fail(Operation::kCreateFolder);
  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  EXPECT_EQ(storage.path_utf8(), "");
  StoredHeartbeats read;
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_FALSE(storage.WriteHeartbeats(Record("10")));
  const std::string folder = NativeToUtf8(root_.path().native()) + "/nimbus-heartbeat";
  EXPECT_THAT(log_.lines(),
              ElementsAre(LogLine{kLogLevelError, "Could not create directory " + folder},
                          LogLine{kLogLevelError, "Unable to open ''."},
                          LogLine{kLogLevelError, "Unable to open '' for reading."},
                          LogLine{kLogLevelError, "Unable to open '' for writing."}));
}

// Forwards to the test's file system; before the first replace it lets
// `before_first_replace` run (another writer's whole write, say).
class InterleavingFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  std::function<void()> before_first_replace;

  RenameResult RenameFile(const NativeString& source, const NativeString& target_path) override {
    if (before_first_replace) {
      std::function<void()> hook = std::move(before_first_replace);
      before_first_replace = nullptr;
      hook();
    }
    return target().RenameFile(source, target_path);
  }
};

// Two writers of one heartbeat file (two controllers whose keys map to it,
// or two processes): the second writes its whole record while the first has
// written its temporary file and not yet put it in place. Neither may take
// the other's temporary file: both writes succeed, the one that replaces last
// wins, and no temporary file is left.
TEST_F(HeartbeatStorageFaultTest, WritersOfOneFileNeverShareATemporaryFile) {
  InterleavingFileSystem file_system(file_system_);
  HeartbeatStorage first("pkg.app", GetSystemLogger(), file_system);
  HeartbeatStorage second("pkg..app", GetSystemLogger(), file_system);
  ASSERT_EQ(first.path(), second.path());
  EXPECT_NE(first.temporary_path(), second.temporary_path());

  std::promise<bool> second_done;
  std::future<bool> second_result = second_done.get_future();
  std::thread second_writer;
  bool second_finished = false;
  file_system.before_first_replace = [&] {
    // The second writer runs on its own thread, as it would in a process of
    // its own; the first waits until it has finished. The limit only stops
    // a hang (a second writer that has to wait for the first).
    second_writer = std::thread(
        [&] { second_done.set_value(second.WriteHeartbeats(Record("20"))); });
    second_finished =
        second_result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  EXPECT_TRUE(first.WriteHeartbeats(Record("10")));
  second_writer.join();
  EXPECT_TRUE(second_finished) << "the second write waited for the first";
  EXPECT_TRUE(second_result.get());
  EXPECT_EQ(ReadBack(first), Record("10"));
  EXPECT_THAT(Temporaries(), IsEmpty());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// Temporary files that no writer claims (left by writers that ended in the
// middle of a write, a killed process) are removed by the first write of a
// storage of that file (not when the storage is made: that happens on an
// app's creating thread), whatever process id their names hold, this
// process's own included (an earlier process may have had it); a temporary
// file a writer claims, other heartbeat files' and anything else in the
// folder are left alone.
TEST_F(HeartbeatStorageFaultTest, StaleTemporariesOfEndedWritersAreRemoved) {
  const uint32_t own = file_system_.CurrentProcessId();
  const uint32_t other = own + 2;
  std::filesystem::create_directories(Folder());
  const std::string file = HeartbeatStorage::FileNameForKey("pkg.app");
  const std::string own_name = file + "." + std::to_string(own) + "-99.tmp";
  const std::string claimed_name = file + "." + std::to_string(other) + "-3.tmp";
  const std::string ended_name = file + "." + std::to_string(other) + "-1.tmp";
  const std::string ended_name_2 = file + "." + std::to_string(other) + "-12.tmp";
  const std::vector<std::string> kept = {
      file + ".tmp",
      file + ".0-1.tmp",
      file + "." + std::to_string(other) + "-x.tmp",
      file + "." + std::to_string(other) + ".tmp",
      "other." + std::to_string(other) + "-1.tmp",
  };
  // Another heartbeat file's, in the same folder.
  const std::string other_file_name =
      HeartbeatStorage::FileNameForKey("other") + "." + std::to_string(other) + "-1.tmp";
  for (const std::string& name : kept) kinly::test_support::WriteFileBytes(Folder() / name, "x");
  kinly::test_support::WriteFileBytes(Folder() / ended_name, "half a record");
  kinly::test_support::WriteFileBytes(Folder() / ended_name_2, "");
  kinly::test_support::WriteFileBytes(Folder() / other_file_name, "half a record");
  kinly::test_support::WriteFileBytes(Folder() / own_name, "half a record");
  // A writer in the middle of its write (another storage of this process;
  // the two-process case is in heartbeat_storage_writers_test.cc).
  std::unique_ptr<WritableFile> writer =
      FileSystem::Default().OpenForWriting((Folder() / claimed_name).native());
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Append("half", 4));

  HeartbeatStorage storage("pkg.app", GetSystemLogger(), file_system_);
  EXPECT_TRUE(std::filesystem::exists(Folder() / ended_name));
  ASSERT_TRUE(storage.WriteHeartbeats(Record("10")));
  EXPECT_FALSE(std::filesystem::exists(Folder() / ended_name));
  EXPECT_FALSE(std::filesystem::exists(Folder() / ended_name_2));
  EXPECT_FALSE(std::filesystem::exists(Folder() / own_name));
  EXPECT_FALSE(std::filesystem::exists(Folder() / other_file_name));
  EXPECT_TRUE(std::filesystem::exists(Folder() / claimed_name));
  for (const std::string& name : kept) {
    EXPECT_TRUE(std::filesystem::exists(Folder() / name)) << name;
  }
  EXPECT_EQ(ReadBack(storage), Record("10"));
  EXPECT_THAT(log_.lines(), IsEmpty());
  // The writer goes on undisturbed.
  EXPECT_TRUE(writer->Append("more", 4));
  EXPECT_TRUE(writer->Close());

  // Only the first write of the folder's first storage in this process
  // looks: a temporary file left later stays, also when another storage of
  // the folder writes (the folder holds a file per app; it is listed once).
  kinly::test_support::WriteFileBytes(Folder() / ended_name, "half a record");
  ASSERT_TRUE(storage.WriteHeartbeats(Record("11")));
  {
    HeartbeatStorage later("pkg.app", GetSystemLogger(), file_system_);
    ASSERT_TRUE(later.WriteHeartbeats(Record("11")));
  }
  EXPECT_TRUE(std::filesystem::exists(Folder() / ended_name));
  EXPECT_THAT(file_system_.calls(), ::testing::Contains("list-folder").Times(1));
  writer.reset();
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// A folder that cannot be listed leaves everything as it is, silently.
TEST_F(HeartbeatStorageFaultTest, UnlistableFolderLeavesTemporariesSilently) {
  std::filesystem::create_directories(Folder());
  const std::string ended_name = HeartbeatStorage::FileNameForKey("pkg.app") + "." +
                                 std::to_string(file_system_.CurrentProcessId() + 2) + "-1.tmp";
  kinly::test_support::WriteFileBytes(Folder() / ended_name, "half a record");
  file_system_.Fail(Operation::kListFolder);
  HeartbeatStorage unlisted("pkg.app", GetSystemLogger(), file_system_);
  ASSERT_TRUE(unlisted.WriteHeartbeats(Record("12")));
  EXPECT_TRUE(std::filesystem::exists(Folder() / ended_name));
  EXPECT_THAT(file_system_.calls(), ::testing::Contains("list-folder failed"));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
