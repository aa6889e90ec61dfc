// The Windows version as the helper plugin reports it to the Dart side.
//
// Both functions ask the system through VerifyVersionInfoW, so the answer is
// the version the system shows this process: a process whose manifest does not
// declare Windows 10 support is told 6.2 on Windows 8 and later.
//
// Threads: any thread; no state is kept.

#ifndef BRIO_HELPER_PLATFORM_VERSION_H_
#define BRIO_HELPER_PLATFORM_VERSION_H_

#include <cstdint>
#include <string>

namespace brio_helper {

// True when the system is at least `major`.`minor` with at least service pack
// `service_pack_major`. The system compares the major version first, then the
// minor version, then the service pack, so 6.3 passes the 6.2 test and 10.0
// passes the 6.3 test. False when the system cannot tell (the test fails).
bool IsWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t service_pack_major);

// "Windows " followed by "10+" (10.0 or later), "8" (6.2 or later), "7" (6.1
// or later) or by nothing (older, or unknown), each tested with service pack 0.
std::string PlatformVersionText();

}  // namespace brio_helper

#endif  // BRIO_HELPER_PLATFORM_VERSION_H_
