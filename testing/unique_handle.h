// Test helper (Windows only): the move-only owner of a kernel handle, under
// the name the test helpers use (it lives in base/ for product code too).

#ifndef TESTING_UNIQUE_HANDLE_H_
#define TESTING_UNIQUE_HANDLE_H_

#include "base/unique_handle.h"

namespace kinly {
namespace test_support {

using ::kinly::UniqueHandle;

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_UNIQUE_HANDLE_H_
