#include "nimbus/app/app_test_support.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "gtest/gtest.h"
#include "nimbus/app/runtime/no_destructor.h"
#include "nimbus/app/runtime/platform.h"

namespace nimbus {
namespace app_test {
namespace {

// The folder ScopedAppDataFolder hands to the platform seam.
platform::NativeString& RoutedFolder() {
  static NoDestructor<platform::NativeString> folder;
  return *folder;
}

int32_t RoutedLocalAppDataFolder(platform::NativeString* path) {
  *path = RoutedFolder();
  return 0;
}

}  // namespace

TempDirectory::TempDirectory() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::ostringstream name;
  name << "kinly-app-test-" << std::hex << random() << "-" << counter++;
  path_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path_);
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::utf8_with_slash() const {
  return path_.generic_u8string() + "/";
}

ScopedAppDataFolder::ScopedAppDataFolder() {
  RoutedFolder() = folder_.path().native();
  platform::SetLocalAppDataFolderForTesting(&RoutedLocalAppDataFolder);
}

ScopedAppDataFolder::~ScopedAppDataFolder() {
  platform::SetLocalAppDataFolderForTesting(nullptr);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path,
                    const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace app_test
}  // namespace nimbus
