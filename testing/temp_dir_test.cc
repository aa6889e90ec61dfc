// The temporary-folder and file helpers on the platform at hand: they must
// make distinct empty folders, copy trees whole and remove everything.

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kinly {
namespace test_support {
namespace {

// The inner scope ends the life of both folders, so the last check looks at the disk after the
// destructors have run.
TEST(TempDirTest, FoldersAreFreshEmptyAndRemovedWithTheirContent) {
  std::filesystem::path kept;
  {
    const TempDir first;
    const TempDir second;
    ASSERT_FALSE(first.path().empty());
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(std::filesystem::is_directory(first.path()));
    EXPECT_TRUE(std::filesystem::is_empty(first.path()));
    std::filesystem::create_directories(first.File("a") / "b");
    // The length 3 keeps the zero byte and the "y" after it. A file two levels down means that
    // removal has to be recursive to succeed.
    ASSERT_TRUE(WriteFileBytes(first.File("a") / "b" / "c.bin", std::string("x\0y", 3)));
    const std::string slash = first.utf8_with_slash();
    ASSERT_FALSE(slash.empty());
    EXPECT_EQ(slash.back(), '/');
    EXPECT_EQ(slash.find('\\'), std::string::npos) << slash;
    // A copy, because the path inside the object is gone once the scope ends.
    kept = first.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempDirTest, FilesRoundTripBytesAndMissingFilesReadEmpty) {
  const TempDir folder;
  // Nine bytes: CR, LF, zero, 0xff and the five of " text". Without the count the string would
  // stop at the zero, after two bytes; the CR LF pair would expose text-mode translation.
  const std::string bytes("\r\n\0\xff text", 9);
  ASSERT_TRUE(WriteFileBytes(folder.File("f"), bytes));
  EXPECT_EQ(ReadFileBytes(folder.File("f")), bytes);
  EXPECT_EQ(ReadExistingFileBytes(folder.File("f")), bytes);
  // Five bytes over nine: without truncation the last four old bytes would remain.
  ASSERT_TRUE(WriteFileBytes(folder.File("f"), "short"));
  EXPECT_EQ(ReadFileBytes(folder.File("f")), "short") << "a write replaces the file";
  EXPECT_EQ(ReadFileBytes(folder.File("missing")), "");
}

TEST(TempDirTest, CopyTreeCopiesFilesAndWholeFolders) {
  const TempDir folder;
  std::filesystem::create_directories(folder.File("source") / "inner");
  ASSERT_TRUE(WriteFileBytes(folder.File("source") / "top.txt", "top"));
  ASSERT_TRUE(WriteFileBytes(folder.File("source") / "inner" / "deep.txt", "deep"));

  ASSERT_TRUE(CopyTree(folder.File("source"), folder.File("copy")));
  EXPECT_EQ(ReadFileBytes(folder.File("copy") / "top.txt"), "top");
  EXPECT_EQ(ReadFileBytes(folder.File("copy") / "inner" / "deep.txt"), "deep");

  // With a file as the source, the target is the new file's own name, not a folder to put it in.
  ASSERT_TRUE(CopyTree(folder.File("source") / "top.txt", folder.File("single.txt")));
  EXPECT_EQ(ReadFileBytes(folder.File("single.txt")), "top");
  EXPECT_FALSE(CopyTree(folder.File("missing"), folder.File("nowhere")));
}

}  // namespace
}  // namespace test_support
}  // namespace kinly
