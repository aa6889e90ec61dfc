/*
 * Builds the path of an application's folder under the local application-data folder, creating it
 * level by level on request, and converts text between UTF-8 and the native form. Paths stay
 * native while they are built and handed to the FileSystem, and become UTF-8 only in results and
 * error texts. The overloads without a FileSystem pass FileSystem::Default() to those that take
 * one. A failing step writes the reason itself, so its caller just returns empty text or false.
 */
#include "nimbus/runtime/app_data_dir.h"

#include <cstdint>
#include <string_view>

#include "base/utf.h"

namespace nimbus {
namespace {

// Accepts a null `error`, so the failure paths need no check of their own.
void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::string AppDataDir(const char* app_name, bool create, std::string* error) {
  return AppDataDir(FileSystem::Default(), app_name, create, error);
}

std::string AppDataDir(FileSystem& file_system, const char* app_name, bool create,
                       std::string* error) {
  // The null test has to come first: the second test reads app_name[0], and a std::string cannot
  // be built from null.
  if (app_name == nullptr || app_name[0] == '\0') {
    SetError(error, "AppDataDir failed: no app_name provided");
    return std::string();
  }
  const std::string name(app_name);
  if (name.find('\\') != std::string::npos) {
    SetError(error, "AppDataDir failed: app_name should not contain backward slashes");
    return std::string();
  }

  NativeString base;
  const int32_t result = file_system.LocalAppDataFolder(&base);
  // Only a negative result is a failure; zero and positive values go on to use `base`.
  if (result < 0) {
    SetError(error, "Failed to find the local application data directory (error code: " +
                        std::to_string(result) + ")");
    return std::string();
  }
  // Going on with an empty base would turn "x" into "/x", a path at the root.
  if (base.empty()) return std::string();

  const NativeString separator(1, static_cast<NativeChar>('/'));
  if (create) {
    // EnsureDirectory makes one level only, so parents come first: "x//y/" gives the pieces "x"
    // and "y", and `base` grows to base/x, then base/x/y. A name of slashes only gives no pieces
    // and returns `base` unchanged.
    for (const std::string& piece : SplitString(name, '/')) {
      const NativeString native_piece = Utf8ToNative(piece, error);
      if (native_piece.empty()) return std::string();
      base += separator + native_piece;
      if (!EnsureDirectory(file_system, base, error)) return std::string();
    }
    return NativeToUtf8(base, error);
  }
  // Nothing is created or looked up from here on, so the returned folder may not exist.
  const NativeString native_name = Utf8ToNative(name, error);
  if (native_name.empty()) return std::string();
  return NativeToUtf8(base + separator + native_name, error);
}

bool EnsureDirectory(const NativeString& path, std::string* error) {
  return EnsureDirectory(FileSystem::Default(), path, error);
}

// Tries to create first and asks what is there only when the name is taken, so a directory made by
// another process at the same moment still counts as success.
bool EnsureDirectory(FileSystem& file_system, const NativeString& path,
                     std::string* error) {
  switch (file_system.CreateFolder(path)) {
    case platform::CreateDirectoryResult::kCreated:
      return true;
    case platform::CreateDirectoryResult::kAlreadyExists:
      switch (file_system.GetPathKind(path)) {
        case platform::PathKind::kDirectory:
          return true;
        case platform::PathKind::kOther:
          SetError(error, "Could not create directory " + NativeToUtf8(path) +
                              ": non-directory already exists");
          return false;
        // With the kind unknown, both breaks lead to the general error below, which does not claim
        // that a non-directory is there.
        case platform::PathKind::kUnknown:
          break;
      }
      break;
    case platform::CreateDirectoryResult::kFailed:
      break;
  }
  SetError(error, "Could not create directory " + NativeToUtf8(path));
  return false;
}

// The conversion cannot fail: ill-formed input is replaced (base/utf.h), so
// `error` is never set.
NativeString Utf8ToNative(const std::string& text, std::string* /*error*/) {
  NativeString native;
  kinly::FromUtf8(text, &native);
  return native;
}

std::string NativeToUtf8(const NativeChar* text, size_t count, std::string* /*error*/) {
  // Returns before `text` is used, which is what allows it to be null here.
  if (count == 0) return std::string();
  std::string utf8;
  kinly::ToUtf8(std::basic_string_view<NativeChar>(text, count), &utf8);
  return utf8;
}

std::string NativeToUtf8(const NativeString& text, std::string* error) {
  return NativeToUtf8(text.data(), text.size(), error);
}

// For "a//b/": start 0 and end 1 give "a", the search skips both slashes to start 3, end 4 gives
// "b", and finding nothing but delimiters after that ends the loop.
std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = text.find_first_not_of(delimiter);
  while (start != std::string::npos) {
    const size_t end = text.find(delimiter, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos
                                                                 : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiter, end);
  }
  return pieces;
}

}  // namespace nimbus
