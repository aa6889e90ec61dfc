// Test helpers (both platforms): temporary folders, copies of built folders,
// and whole-file reads and writes.

#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace kinly {
namespace test_support {

// A new, empty directory under the system's temporary folder, with a name no
// other call (in this or another process) gets; the caller removes it. An
// empty path, and a failure of the running test, when it cannot be made.
std::filesystem::path MakeTemporaryDirectory();

// Deletes `directory` and everything below it; ignores failures.
void RemoveDirectoryTree(const std::filesystem::path& directory);

// Copies `source` (a file or a directory tree) to `target`, replacing files
// that exist. Returns false on the first failure.
bool CopyTree(const std::filesystem::path& source, const std::filesystem::path& target);

// Reads a whole file; empty when it cannot be read (which is not a failure:
// a log that was never written reads as empty).
std::string ReadFileBytes(const std::filesystem::path& path);

// Reads a whole file that must exist: when it cannot be read, the running
// test fails and the result is empty.
std::string ReadExistingFileBytes(const std::filesystem::path& path);

// Writes `contents` to `path`, replacing it. Returns false on failure, which
// also fails the running test.
bool WriteFileBytes(const std::filesystem::path& path, const std::string& contents);

// Owns a fresh, empty temporary directory and removes it with everything in it
// when destroyed.
class TempDir {
 public:
  TempDir() : path_(MakeTemporaryDirectory()) {}
  ~TempDir() { RemoveDirectoryTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` inside the directory.
  std::filesystem::path File(const std::filesystem::path& name) const { return path_ / name; }
  // The path in UTF-8 with "/" separators and a trailing "/" (the form the
  // app library takes for folder settings).
  std::string utf8_with_slash() const { return path_.generic_u8string() + "/"; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_TEMP_DIR_H_
