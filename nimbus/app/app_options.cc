/*
 * Fills in the required options an app lacks and finds the configuration file they come from.
 * CompleteRequiredOptions loads a separate record through LoadDefaultOptions, which joins the
 * stored directory with each default file name and passes the path to LoadOptionsFromFile; that
 * reads the whole file and gives its text to LoadOptionsFromJson. The overloads without a file
 * system use the default one. The directory is the one piece of shared mutable state and has its
 * own lock, so it should be set before the first load.
 */
#include "nimbus/app/app_options.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/no_destructor.h"
#include "nimbus/runtime/app_data_dir.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/mutex.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace {

constexpr const char* kDefaultConfigFileNames[] = {
    "nimbus-services-desktop.json",
    "nimbus-services.json",
};

// The mutex is non-recursive, so code that holds it must not call SetDefaultConfigDirectory or
// DefaultConfigDirectory, which lock it again.
Mutex& ConfigDirectoryMutex() {
  // Held only to copy the text in or out.
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeNonRecursive);
  return *mutex;
}

// Leaked so it outlives static destruction.
std::string& ConfigDirectory() REQUIRES(ConfigDirectoryMutex()) {
  static kinly::NoDestructor<std::string> directory;
  return *directory;
}

bool RequiredOptionsSet(const AppOptions& options) {
  return !options.app_id.empty() && !options.api_key.empty() &&
         !options.project_id.empty();
}

// Reads the whole file; false when it cannot be opened, measured or read, or
// is larger than kMaxConfigFileSize.
bool ReadConfigFile(FileSystem& file_system, const std::string& path,
                    std::string* content) {
  const platform::NativeString native_path = Utf8ToNative(path, nullptr);
  if (native_path.empty()) return false;
  std::unique_ptr<ReadableFile> file = file_system.OpenForReading(native_path);
  if (!file) return false;
  uint64_t size = 0;
  // Checked before the buffer is allocated, so an oversized file costs no memory. The limit is
  // inclusive: 512000 bytes are read, 512001 are refused.
  if (!file->Size(&size) || size > static_cast<uint64_t>(kMaxConfigFileSize)) {
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t read = 0;
  // A short read counts as failure, so a file that shrinks after it was measured is not parsed
  // with trailing zero bytes. For an empty file, &bytes[0] is still valid and zero bytes are
  // requested.
  if (!file->Read(0, bytes.size(), reinterpret_cast<uint8_t*>(&bytes[0]), &read) ||
      read != bytes.size()) {
    return false;
  }
  *content = std::move(bytes);
  return true;
}

}  // namespace

bool AppOptions::CompleteRequiredOptions() {
  return CompleteRequiredOptions(FileSystem::Default());
}

bool AppOptions::CompleteRequiredOptions(FileSystem& file_system) {
  if (!RequiredOptionsSet(*this)) {
    // Loaded into a record of its own so that values already set here win: with app_id "a" here
    // and "b" in the file, "a" stays. The null argument makes the callee allocate the record,
    // which the unique_ptr then owns.
    std::unique_ptr<AppOptions> loaded(LoadDefaultOptions(nullptr, file_system));
    if (loaded) {
      if (app_id.empty()) app_id = loaded->app_id;
      if (api_key.empty()) api_key = loaded->api_key;
      if (project_id.empty()) project_id = loaded->project_id;
    } else {
      LogError(
          "Failed to load default options when attempting to populate missing "
          "fields");
    }
  }
  // Checked again even after a successful load, since the file itself may lack one of the three
  // fields.
  if (RequiredOptionsSet(*this)) return true;
  LogError("App ID, API key, and Project ID must be specified in App options.");
  return false;
}

AppOptions* AppOptions::LoadDefaultOptions(AppOptions* options) {
  return LoadDefaultOptions(options, FileSystem::Default());
}

AppOptions* AppOptions::LoadDefaultOptions(AppOptions* options,
                                           FileSystem& file_system) {
  // Without a record one is made; the caller owns it, and on failure it is
  // gone again.
  if (options == nullptr) {
    auto made = std::make_unique<AppOptions>();
    // The argument is non-null this time, so the call goes straight to the file loop below and
    // recurses no further.
    if (LoadDefaultOptions(made.get(), file_system) == nullptr) return nullptr;
    return made.release();
  }
  // One copy serves both file names, so they are looked up in the same directory, and the lock is
  // not held during file reads.
  const std::string directory = DefaultConfigDirectory();
  std::string tried;
  for (const char* name : kDefaultConfigFileNames) {
    // Plain joining works because the setter stored a trailing separator: "cfg" became "cfg\",
    // while an empty directory leaves the bare file name.
    const std::string path = directory + name;
    if (LoadOptionsFromFile(path, options, file_system)) return options;
    if (!tried.empty()) tried += ", ";
    tried += path;
  }
  LogError("Unable to load Nimbus app options ([%s] are missing or malformed)",
           tried.c_str());
  return nullptr;
}

std::unique_ptr<AppOptions> AppOptions::LoadDefaultOptions() {
  auto options = std::make_unique<AppOptions>();
  if (LoadDefaultOptions(options.get()) == nullptr) return nullptr;
  return options;
}

bool AppOptions::LoadOptionsFromFile(const std::string& path,
                                     AppOptions* options) {
  return LoadOptionsFromFile(path, options, FileSystem::Default());
}

bool AppOptions::LoadOptionsFromFile(const std::string& path, AppOptions* options,
                                     FileSystem& file_system) {
  std::string content;
  if (!ReadConfigFile(file_system, path, &content)) return false;
  // The one-argument overload returns a unique_ptr, so the record made for the check is freed at
  // once; the other overload would return a raw pointer that this function would have to delete.
  if (options == nullptr) return LoadOptionsFromJson(content) != nullptr;
  return LoadOptionsFromJson(content, options) != nullptr;
}

void AppOptions::SetDefaultConfigDirectory(const std::string& path) {
  std::string directory = path;
  // The empty test must come first, as back() is undefined on an empty string.
  if (!directory.empty() && directory.back() != '\\' &&
      directory.back() != '/') {
    directory += '\\';
  }
  MutexLock lock(ConfigDirectoryMutex());
  ConfigDirectory() = std::move(directory);
}

std::string AppOptions::DefaultConfigDirectory() {
  MutexLock lock(ConfigDirectoryMutex());
  return ConfigDirectory();
}

}  // namespace nimbus
