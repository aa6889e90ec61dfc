// The contract of the file system seam, run against the operating system's
// file system: the same cases natively (POSIX) and under Wine (Windows), so
// that the two implementations cannot drift apart unnoticed.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nimbus/runtime/file_system.h"
#include "testing/temp_dir.h"

namespace nimbus {
namespace {

using kinly::test_support::ReadFileBytes;
using kinly::test_support::TempDir;
using kinly::test_support::WriteFileBytes;
using platform::CreateDirectoryResult;
using platform::PathKind;

NativeString Native(const std::filesystem::path& path) { return path.native(); }

// Writes `text` through the seam: open, append, sync, close.
bool WriteThroughSeam(FileSystem& fs, const std::filesystem::path& path,
                      const std::string& text) {
  std::unique_ptr<WritableFile> file = fs.OpenForWriting(Native(path));
  return file && file->Append(text.data(), text.size()) && file->Sync() && file->Close();
}

// Reads the whole file through the seam; false when it cannot be opened or
// read.
bool ReadThroughSeam(FileSystem& fs, const std::filesystem::path& path, std::string* text) {
  std::unique_ptr<ReadableFile> file = fs.OpenForReading(Native(path));
  uint64_t size = 0;
  if (!file || !file->Size(&size)) return false;
  text->assign(static_cast<size_t>(size), '\0');
  size_t read = 0;
  if (!file->Read(0, text->size(), reinterpret_cast<uint8_t*>(&(*text)[0]), &read)) return false;
  text->resize(read);
  return true;
}

class FileSystemContractTest : public ::testing::Test {
 protected:
  FileSystem& fs_ = FileSystem::Default();
  TempDir dir_;
};

TEST_F(FileSystemContractTest, FoldersAndWhatIsAtAPath) {
  const auto folder = dir_.File("folder");
  const auto file = dir_.File("file");
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  struct Case {
    const char* label;
    std::filesystem::path path;
    CreateDirectoryResult created;
    PathKind kind_after;
  };
  const Case cases[] = {
      {"new folder", folder, CreateDirectoryResult::kCreated, PathKind::kDirectory},
      {"same folder again", folder, CreateDirectoryResult::kAlreadyExists, PathKind::kDirectory},
      {"where a file is", file, CreateDirectoryResult::kAlreadyExists, PathKind::kOther},
      {"under a missing folder", dir_.File("missing") / "child", CreateDirectoryResult::kFailed,
       PathKind::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fs_.CreateFolder(Native(c.path)), c.created);
    EXPECT_EQ(fs_.GetPathKind(Native(c.path)), c.kind_after);
  }
}

TEST_F(FileSystemContractTest, CreateFileIfMissingNeverTruncates) {
  const auto file = dir_.File("heartbeat");
  ASSERT_TRUE(fs_.CreateFileIfMissing(Native(file)));
  EXPECT_EQ(fs_.GetPathKind(Native(file)), PathKind::kOther);
  EXPECT_EQ(ReadFileBytes(file), "");
  ASSERT_TRUE(WriteFileBytes(file, "kept"));
  EXPECT_TRUE(fs_.CreateFileIfMissing(Native(file)));
  EXPECT_EQ(ReadFileBytes(file), "kept");
  // A folder is not a file that could be opened.
  ASSERT_EQ(fs_.CreateFolder(Native(dir_.File("folder"))), CreateDirectoryResult::kCreated);
  EXPECT_FALSE(fs_.CreateFileIfMissing(Native(dir_.File("folder"))));
  EXPECT_FALSE(fs_.CreateFileIfMissing(Native(dir_.File("missing") / "file")));
}

TEST_F(FileSystemContractTest, WritesReadsAndReplaces) {
  const auto file = dir_.File("record");
  std::string text;
  EXPECT_FALSE(ReadThroughSeam(fs_, file, &text)) << "missing file";

  ASSERT_TRUE(WriteThroughSeam(fs_, file, "first record, the longer one"));
  ASSERT_TRUE(ReadThroughSeam(fs_, file, &text));
  EXPECT_EQ(text, "first record, the longer one");
  // Opening for writing empties what was there.
  ASSERT_TRUE(WriteThroughSeam(fs_, file, "second"));
  ASSERT_TRUE(ReadThroughSeam(fs_, file, &text));
  EXPECT_EQ(text, "second");

  // A read past the end stops there; one that starts beyond it reads nothing.
  std::unique_ptr<ReadableFile> reader = fs_.OpenForReading(Native(file));
  ASSERT_TRUE(reader);
  uint8_t buffer[16] = {};
  size_t read = 99;
  ASSERT_TRUE(reader->Read(3, sizeof(buffer), buffer, &read));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "ond");
  ASSERT_TRUE(reader->Read(100, sizeof(buffer), buffer, &read));
  EXPECT_EQ(read, 0u);
  reader.reset();

  // The replace: the new file takes the name, the old content is gone.
  const auto temporary = dir_.File("record.tmp");
  ASSERT_TRUE(WriteThroughSeam(fs_, temporary, "third"));
  EXPECT_EQ(fs_.RenameFile(Native(temporary), Native(file)), RenameResult::kRenamed);
  EXPECT_TRUE(fs_.SyncFolder(Native(dir_.path())));
  EXPECT_EQ(ReadFileBytes(file), "third");
  EXPECT_EQ(fs_.GetPathKind(Native(temporary)), PathKind::kUnknown);
  EXPECT_EQ(fs_.RenameFile(Native(temporary), Native(file)), RenameResult::kNotRenamed)
      << "the source is gone";
  EXPECT_EQ(ReadFileBytes(file), "third");
}

TEST_F(FileSystemContractTest, RemovesAndListsEntries) {
  ASSERT_TRUE(WriteFileBytes(dir_.File("a"), "1"));
  ASSERT_TRUE(WriteFileBytes(dir_.File("b"), "2"));
  ASSERT_EQ(fs_.CreateFolder(Native(dir_.File("sub"))), CreateDirectoryResult::kCreated);
  std::vector<NativeString> names;
  ASSERT_TRUE(fs_.ListFolder(Native(dir_.path()), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<NativeString>{Native("a"), Native("b"), Native("sub")}));
  EXPECT_FALSE(fs_.ListFolder(Native(dir_.File("missing")), &names));

  EXPECT_TRUE(fs_.RemoveFile(Native(dir_.File("a"))));
  EXPECT_FALSE(fs_.RemoveFile(Native(dir_.File("a")))) << "already gone";
  ASSERT_TRUE(fs_.ListFolder(Native(dir_.path()), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<NativeString>{Native("b"), Native("sub")}));
}

TEST_F(FileSystemContractTest, RemoveIfUnusedSparesAClaimedFile) {
  const auto file = dir_.File("claimed");
  std::unique_ptr<WritableFile> writer = fs_.OpenForWriting(Native(file));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Append("x", 1));
  // The claim lasts until the writer goes, closed or not.
  ASSERT_TRUE(writer->Close());
  EXPECT_FALSE(fs_.RemoveFileIfUnused(Native(file)));
  EXPECT_EQ(fs_.GetPathKind(Native(file)), PathKind::kOther);
  writer.reset();
  EXPECT_TRUE(fs_.RemoveFileIfUnused(Native(file)));
  EXPECT_EQ(fs_.GetPathKind(Native(file)), PathKind::kUnknown);
  EXPECT_FALSE(fs_.RemoveFileIfUnused(Native(file))) << "already gone";
}

// A second writer of a claimed file never empties the first one's: on
// Windows its open fails at once, on POSIX it waits until the claim ends.
TEST_F(FileSystemContractTest, OpeningAClaimedFileForWritingNeverEmptiesIt) {
  const auto file = dir_.File("claimed");
  std::unique_ptr<WritableFile> first = fs_.OpenForWriting(Native(file));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Append("first", 5));
#if defined(_WIN32)
  EXPECT_EQ(fs_.OpenForWriting(Native(file)), nullptr);
  ASSERT_TRUE(first->Append("more", 4));
  ASSERT_TRUE(first->Close());
  std::string text;
  EXPECT_TRUE(ReadThroughSeam(fs_, file, &text));
  EXPECT_EQ(text, "firstmore");
  EXPECT_EQ(fs_.OpenForWriting(Native(file)), nullptr) << "claimed until the writer goes";
  first.reset();
  EXPECT_NE(fs_.OpenForWriting(Native(file)), nullptr);
#else
  std::unique_ptr<WritableFile> second;
  std::thread opener([&] { second = fs_.OpenForWriting(Native(file)); });
  ASSERT_TRUE(first->Append("more", 4));
  ASSERT_TRUE(first->Close());
  std::string text;
  EXPECT_TRUE(ReadThroughSeam(fs_, file, &text));
  EXPECT_EQ(text, "firstmore");
  first.reset();
  opener.join();
  EXPECT_NE(second, nullptr);
#endif
}

TEST_F(FileSystemContractTest, LocalAppDataFolderIsAFolder) {
  NativeString folder;
  ASSERT_EQ(fs_.LocalAppDataFolder(&folder), 0);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs_.GetPathKind(folder), PathKind::kDirectory);
  // Asked again, the same answer.
  NativeString again;
  ASSERT_EQ(fs_.LocalAppDataFolder(&again), 0);
  EXPECT_EQ(again, folder);
}

}  // namespace
}  // namespace nimbus
