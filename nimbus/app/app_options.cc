#include "nimbus/app/app_options.h"

#include <cstdio>
#include <string>

#include "nimbus/app/runtime/filesystem.h"
#include "nimbus/app/runtime/log.h"
#include "nimbus/app/runtime/mutex.h"
#include "nimbus/app/runtime/no_destructor.h"
#include "nimbus/app/runtime/platform.h"

namespace nimbus {
namespace {

constexpr const char* kDefaultConfigFileNames[] = {
    "nimbus-services-desktop.json",
    "nimbus-services.json",
};

Mutex& ConfigDirectoryMutex() {
  static NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

// Guarded by ConfigDirectoryMutex(); leaked so it outlives static destruction.
std::string& ConfigDirectory() {
  static NoDestructor<std::string> directory;
  return *directory;
}

bool RequiredOptionsSet(const AppOptions& options) {
  return !options.app_id.empty() && !options.api_key.empty() &&
         !options.project_id.empty();
}

// Reads the whole file; false when it cannot be opened, measured or read, or
// is larger than kMaxConfigFileSize.
bool ReadConfigFile(const std::string& path, std::string* content) {
  platform::NativeString native_path = Utf8ToNative(path, nullptr);
  if (native_path.empty()) return false;
  platform::ScopedFile file = platform::OpenSharedFile(native_path, "rb");
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0 || size > kMaxConfigFileSize) return false;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  content->assign(static_cast<size_t>(size), '\0');
  if (size > 0 &&
      std::fread(&(*content)[0], 1, content->size(), file.get()) !=
          content->size()) {
    return false;
  }
  return true;
}

}  // namespace

bool AppOptions::CompleteRequiredOptions() {
  if (!RequiredOptionsSet(*this)) {
    std::unique_ptr<AppOptions> loaded = LoadDefaultOptions();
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
  if (RequiredOptionsSet(*this)) return true;
  LogError("App ID, API key, and Project ID must be specified in App options.");
  return false;
}

AppOptions* AppOptions::LoadDefaultOptions(AppOptions* options) {
  // Without a record one is made; the caller owns it, and on failure it is
  // gone again.
  if (options == nullptr) return LoadDefaultOptions().release();
  const std::string directory = DefaultConfigDirectory();
  std::string tried;
  for (const char* name : kDefaultConfigFileNames) {
    const std::string path = directory + name;
    if (LoadOptionsFromFile(path, options)) return options;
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
  std::string content;
  if (!ReadConfigFile(path, &content)) return false;
  if (options == nullptr) return LoadOptionsFromJson(content) != nullptr;
  return LoadOptionsFromJson(content, options) != nullptr;
}

void AppOptions::SetDefaultConfigDirectory(const std::string& path) {
  std::string directory = path;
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
