// minidump_info DUMP [SHIPPED_FOLDER]
//
// For a developer with a user's crash dump: prints the exception (code,
// address, thread), the module that holds the address and the address as
// that module was linked -- the form addr2line takes -- and, given the folder
// of the build the user ran (its binaries and FILE.debug files), the addr2line
// command that names the function and line. Exit code 1 when the dump cannot
// be read.

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/minidump_reader.h"

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  using kinly::test_support::Minidump;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: minidump_info DUMP [SHIPPED_FOLDER]\n");
    return 2;
  }
  Minidump dump;
  std::string error;
  if (!kinly::test_support::ReadMinidump(ReadWholeFile(argv[1]), &dump, &error)) {
    std::fprintf(stderr, "minidump_info: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::printf("threads: %zu, modules: %zu\n", dump.threads.size(), dump.modules.size());
  if (!dump.has_exception) {
    std::printf("no exception recorded\n");
    return 0;
  }
  const uint64_t address = dump.exception.address;
  std::printf("exception 0x%08" PRIx32 " at 0x%" PRIx64 " on thread %" PRIu32 "\n",
              dump.exception.code, address, dump.exception.thread_id);
  const kinly::test_support::MinidumpModule* module = dump.ModuleAt(address);
  if (module == nullptr) {
    std::printf("the address is in no module of the dump\n");
    return 0;
  }
  const std::string name = BaseName(module->name);
  const uint64_t offset = address - module->base;
  std::printf("in %s + 0x%" PRIx64 "\n", name.c_str(), offset);
  if (argc < 3) return 0;
  const std::string debug_file = std::string(argv[2]) + "/" + name + ".debug";
  const uint64_t image_base = kinly::test_support::PeImageBase(ReadWholeFile(debug_file));
  if (image_base == 0) {
    std::printf("%s is missing or no PE file: use the FILE.debug files of the build the user ran\n",
                debug_file.c_str());
    return 0;
  }
  std::printf("x86_64-w64-mingw32-addr2line -f -C -i -e %s 0x%" PRIx64 "\n", debug_file.c_str(),
              image_base + offset);
  return 0;
}
