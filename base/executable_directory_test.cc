/*
 * Checks the returned folder by finding this test's own executable in it.
 */
#include "base/executable_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(ExecutableDirectoryTest, IsTheFolderThatHoldsThisProgram) {
  const std::wstring directory = kinly::ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_NE(directory.back(), L'\\');
  EXPECT_NE(directory.back(), L'/');
  // The file name is fixed here, so renaming the test binary makes this lookup fail.
  const DWORD attributes =
      GetFileAttributesW((directory + L"\\kinly_base_executable_directory_test.exe").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
