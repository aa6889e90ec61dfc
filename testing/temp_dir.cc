/*
 * Makes uniquely named temporary directories, removes and copies trees, and reads and writes whole
 * files as raw bytes. File system calls report through error codes instead of exceptions, and a
 * helper whose failure would spoil a test records a test failure besides returning an empty or
 * false result. TempDir pairs the first two functions as its constructor and destructor.
 */
#include "testing/temp_dir.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "gtest/gtest.h"

namespace kinly {
namespace test_support {

std::filesystem::path MakeTemporaryDirectory() {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const std::filesystem::path root = std::filesystem::temp_directory_path(error);
  if (error) {
    ADD_FAILURE() << "no temporary folder: " << error.message();
    return std::filesystem::path();
  }
  // A random part keeps processes apart, the counter the calls of one
  // process; a name that exists already is passed over.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    // The hex setting stays on for the counter too: a random 0x1f with counter 10 gives
    // "kinly-test-1f-a".
    name << "kinly-test-" << std::hex << random() << "-" << counter++;
    const std::filesystem::path path = root / name.str();
    // True only if this call made the directory. An existing one gives false, so the loop goes on
    // to a new name and never shares a folder.
    if (std::filesystem::create_directory(path, error)) return path;
  }
  ADD_FAILURE() << "cannot make a directory under " << root << ": " << error.message();
  return std::filesystem::path();
}

void RemoveDirectoryTree(const std::filesystem::path& directory) {
  // An empty path is what MakeTemporaryDirectory returns on failure, so there is nothing to
  // remove.
  if (directory.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

bool CopyTree(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::copy(source, target,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing,
                        error);
  return !error;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadExistingFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // Closing flushes the buffered bytes, so the check must come after it to catch a late write
  // error. A failed open also shows there, since the stream stays in its failed state.
  out.close();
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  return true;
}

}  // namespace test_support
}  // namespace kinly
