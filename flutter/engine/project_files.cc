/*
 * Turns each project path into a full one against the executable's directory and asks the file
 * system for its attributes, stopping at the first path that is missing or of the wrong kind.
 */
#include "flutter/engine/project_files.h"

#include <windows.h>

#include "base/executable_directory.h"

namespace flutter_standin {
namespace {

bool IsAbsolute(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return true;           // C:\x, C:x
  return !path.empty() && (path[0] == L'\\' || path[0] == L'/');  // \x, \\server\x
}

enum class Kind { kDirectory, kFile };

bool Exists(const std::wstring& path, Kind kind) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return kind == Kind::kDirectory ? is_directory : !is_directory;
}

}  // namespace

std::wstring ResolveProjectPath(const std::wstring& path, const std::wstring& base_directory) {
  // An empty path stays empty so that `Exists` refuses it; joined to the base it would name the
  // base directory itself and pass as an assets directory.
  if (path.empty() || IsAbsolute(path)) return path;
  // With base `C:\app`, `data` becomes `C:\app\data`.
  return base_directory + L"\\" + path;
}

bool ProjectFilesExist(const ProjectFiles& files) {
  const std::wstring base = kinly::ExecutableDirectory();
  const struct {
    const std::wstring& path;
    Kind kind;
  } checks[] = {{files.assets_path, Kind::kDirectory},
                {files.icu_data_path, Kind::kFile},
                {files.aot_library_path, Kind::kFile}};
  for (const auto& check : checks) {
    if (!Exists(ResolveProjectPath(check.path, base), check.kind)) return false;
  }
  return true;
}

}  // namespace flutter_standin
