// The shared Windows test helpers (testing/) under the runner_test names that
// some runner tests still use. New code includes the testing/ headers directly.

#ifndef RUNNER_CHILD_PROCESS_TEST_UTIL_H_
#define RUNNER_CHILD_PROCESS_TEST_UTIL_H_

#include "testing/child_process.h"
#include "testing/scoped_user_dword_value.h"
#include "testing/temp_dir.h"

namespace runner_test {

using kinly::testing::ChildResult;
using kinly::testing::CopyTree;
using kinly::testing::ExecutableDirectory;
using kinly::testing::MakeTemporaryDirectory;
using kinly::testing::ReadFileBytes;
using kinly::testing::RemoveDirectoryTree;
using kinly::testing::RunChild;
using kinly::testing::ScopedUserDwordValue;
using kinly::testing::UniqueHandle;
using kinly::testing::WriteFileBytes;

}  // namespace runner_test

#endif  // RUNNER_CHILD_PROCESS_TEST_UTIL_H_
