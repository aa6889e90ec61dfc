// The Dart project's files as the engine was given them.

#ifndef FLUTTER_ENGINE_PROJECT_FILES_H_
#define FLUTTER_ENGINE_PROJECT_FILES_H_

#include <string>

namespace flutter_standin {

struct ProjectFiles {
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
};

// A relative `path` taken from `base_directory`; an absolute one unchanged.
std::wstring ResolveProjectPath(const std::wstring& path, const std::wstring& base_directory);

// True when the assets directory, the ICU data file and the AOT library all
// exist (relative paths from the executable's directory). Reports nothing:
// the caller's diagnostic is the only trace of a refused project.
bool ProjectFilesExist(const ProjectFiles& files);

}  // namespace flutter_standin

#endif  // FLUTTER_ENGINE_PROJECT_FILES_H_
