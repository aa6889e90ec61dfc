// Test helper (both platforms): reads the parts of a Windows minidump file
// that the crash tests check, from the published layout of the format (all
// values little-endian):
//
//   header      "MDMP" signature, version, stream count, directory offset
//   directory   one entry per stream: type, size, offset
//   thread list (type 3)     id, stack (start address and its bytes) per thread
//   module list (type 4)     base address, size and name (UTF-16) per module
//   exception   (type 6)     thread id, exception code and address
//
// Every offset and size is checked against the file; a file that does not
// hold what it claims is refused with a reason, never read past its end.

#ifndef TESTING_MINIDUMP_READER_H_
#define TESTING_MINIDUMP_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kinly {
namespace test_support {

inline constexpr uint32_t kMinidumpSignature = 0x504D444Du;  // "MDMP"
inline constexpr uint32_t kMinidumpThreadListStream = 3;
inline constexpr uint32_t kMinidumpModuleListStream = 4;
inline constexpr uint32_t kMinidumpExceptionStream = 6;

struct MinidumpStream {
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

struct MinidumpThread {
  uint32_t id = 0;
  uint64_t stack_start = 0;
  std::string stack;  // the saved stack memory, from stack_start up
};

struct MinidumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;  // UTF-8, as recorded (usually a full path)
};

struct MinidumpException {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint64_t address = 0;
};

struct Minidump {
  uint32_t signature = 0;
  uint32_t version = 0;
  std::vector<MinidumpStream> streams;
  bool has_exception = false;
  MinidumpException exception;
  std::vector<MinidumpThread> threads;
  std::vector<MinidumpModule> modules;

  // The module whose image holds `address`, or null.
  const MinidumpModule* ModuleAt(uint64_t address) const;
  // The thread with `id`, or null.
  const MinidumpThread* Thread(uint32_t id) const;
};

// Reads `bytes` (a whole dump file) into `*dump`. False, with `*error` set to
// a short reason and `*dump` unspecified, when the signature is wrong or any
// part lies outside the file.
bool ReadMinidump(std::string_view bytes, Minidump* dump, std::string* error);

// The preferred load address in a PE32+ file's optional header (`bytes`: the
// whole file, e.g. a shipped DLL or its FILE.debug), which is the address its
// debug information gives code at; 0 when the file is no PE32+ image.
uint64_t PeImageBase(std::string_view bytes);

// The 8-byte values of `thread`'s saved stack (aligned to 8 from its start),
// the words a debugger scans for return addresses.
std::vector<uint64_t> StackWords(const MinidumpThread& thread);

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_MINIDUMP_READER_H_
