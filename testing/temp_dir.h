// Test helpers (Windows only): temporary folders, copies of built folders,
// and whole-file reads and writes.

#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <string>

namespace kinly {
namespace testing {

// A new, empty directory under the temporary folder; the caller removes it.
std::wstring MakeTemporaryDirectory();

// Deletes `directory` and everything below it; ignores failures.
void RemoveDirectoryTree(const std::wstring& directory);

// Copies `source` (a file or a directory tree) to `target`. Returns false on
// the first failure.
bool CopyTree(const std::wstring& source, const std::wstring& target);

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);

// Writes `contents` to `path`, replacing it. Returns false on failure.
bool WriteFileBytes(const std::wstring& path, const std::string& contents);

// Owns a fresh, empty temporary directory and removes it with everything in it
// when destroyed.
class TempDir {
 public:
  TempDir() : path_(MakeTemporaryDirectory()) {}
  ~TempDir() { RemoveDirectoryTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }
  // `name` inside the directory.
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

}  // namespace testing
}  // namespace kinly

#endif  // TESTING_TEMP_DIR_H_
