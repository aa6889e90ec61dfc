/*
 * Asks the system at-least questions, newest version first, each as one VerifyVersionInfoW call,
 * and turns the first yes into the text.
 */
#include "brio_helper/platform_version.h"

#include <windows.h>

namespace brio_helper {
namespace {

// VerifyVersionInfoW reads the structure by its size field; this is the size
// of the extended (EX) form.
constexpr DWORD kVersionInfoSize = 284;
static_assert(sizeof(OSVERSIONINFOEXW) == kVersionInfoSize, "unexpected OSVERSIONINFOEXW layout");

constexpr char kPrefix[] = "Windows ";

}  // namespace

bool IsWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t service_pack_major) {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = kVersionInfoSize;
  version.dwMajorVersion = major;
  version.dwMinorVersion = minor;
  version.wServicePackMajor = service_pack_major;

  DWORDLONG condition = 0;
  // Each call returns the mask with one more field's comparison added, so its result must be
  // passed on to the next.
  condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
  condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
  condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);

  const DWORD type_mask = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
  static_assert((VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR) == 0x23,
                "version type mask");
  return VerifyVersionInfoW(&version, type_mask, condition) != FALSE;
}

std::string PlatformVersionText() {
  std::string text = kPrefix;
  // Newest first, because 10.0 also passes the tests for 6.2 and 6.1. For example, 6.3 fails the
  // first test, passes the second and gives "Windows 8"; 6.0 fails all three, which leaves the
  // prefix with its trailing blank.
  if (IsWindowsVersionOrGreater(10, 0, 0)) {
    text += "10+";
  } else if (IsWindowsVersionOrGreater(6, 2, 0)) {
    text += "8";
  } else if (IsWindowsVersionOrGreater(6, 1, 0)) {
    text += "7";
  }
  return text;
}

}  // namespace brio_helper
