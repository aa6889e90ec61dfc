// The version test against the system of this process. The test program has
// no manifest, so a Windows 8 or later system (and the test prefix, set to
// Windows 10) reports 6.2 with service pack 0.

#include "brio_helper/platform_version.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace brio_helper {
namespace {

TEST(PlatformVersionTest, ProgramWithoutManifestSeesWindows8) {
  ASSERT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr)
      << "the test program must not carry a manifest";

  struct Case {
    uint16_t major;
    uint16_t minor;
    uint16_t service_pack;
    bool expected;
  };
  // The system is 6.2, service pack 0: major, then minor, then service pack
  // decide, and a lower level only counts when the higher ones are equal.
  const Case cases[] = {
      {10, 0, 0, false}, {7, 0, 0, false},  {6, 3, 0, false}, {6, 2, 0, true},
      {6, 2, 1, false},  {6, 1, 0, true},   {6, 1, 5, true},  {6, 0, 3, true},
      {5, 2, 0, true},   {0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " sp " << c.service_pack);
    EXPECT_EQ(IsWindowsVersionOrGreater(c.major, c.minor, c.service_pack), c.expected);
  }
  EXPECT_EQ(PlatformVersionText(), "Windows 8");
}

}  // namespace
}  // namespace brio_helper
