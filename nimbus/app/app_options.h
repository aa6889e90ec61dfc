#ifndef NIMBUS_APP_APP_OPTIONS_H_
#define NIMBUS_APP_APP_OPTIONS_H_

// The configuration of one Nimbus app, and how missing values are read from
// the JSON configuration file ("nimbus-services-desktop.json", else
// "nimbus-services.json", in the default configuration directory).
//
// The loader reports problems only through log lines (error and warning
// level) and its results; it never throws. It keeps no shared state apart from
// the default configuration directory. All operations may be called from any
// thread; in this program they run on the thread that creates apps.

#include <memory>
#include <string>

#include "nimbus/runtime/file_system.h"

namespace nimbus {

// Largest configuration file that is read; larger files count as missing.
constexpr long long kMaxConfigFileSize = 512000;

struct AppOptions {
  // UTF-8 texts; empty means "not set". `app_id`, `api_key` and `project_id`
  // are required: no app is created with one of them empty.
  std::string package_name;
  std::string api_key;
  std::string app_id;
  std::string database_url;
  std::string tracking_id;
  std::string messaging_sender_id;
  std::string storage_bucket;
  std::string project_id;

  // When `app_id`, `api_key` or `project_id` is empty, loads the default
  // options and fills only those of the three fields that are empty here (the
  // other five fields are never touched). Answers true when all three are set
  // afterwards; otherwise logs "App ID, API key, and Project ID must be
  // specified in App options." and answers false. The configuration file is
  // read through `file_system` (the operating system's by default).
  bool CompleteRequiredOptions();
  bool CompleteRequiredOptions(FileSystem& file_system);

  // Tries the default files in order, loading into `*options` in place.
  // Answers `options` on success; on failure logs "Unable to load Nimbus app
  // options ([...] are missing or malformed)" naming every path tried and
  // answers null. A given `options` is borrowed; a failed attempt may leave
  // fields written by a file that loaded only in part. With a null `options`
  // a fresh record is made: on success it is answered and the caller owns it
  // (and deletes it); on failure it is deleted again. Prefer the overload
  // below, which hands the made record over as a `std::unique_ptr`.
  static AppOptions* LoadDefaultOptions(AppOptions* options);
  // As above, reading the files through `file_system`.
  static AppOptions* LoadDefaultOptions(AppOptions* options,
                                        FileSystem& file_system);
  // As above, into a fresh record owned by the caller; null on failure.
  static std::unique_ptr<AppOptions> LoadDefaultOptions();

  // Reads the file at the UTF-8 `path` (at most kMaxConfigFileSize bytes) and
  // loads it as LoadOptionsFromJson does. Answers false without a message when
  // the file cannot be opened, is too large or cannot be read, and false after
  // the loader's messages when its content does not load. With a null
  // `options` the content is only checked.
  static bool LoadOptionsFromFile(const std::string& path, AppOptions* options);
  // As above, reading the file through `file_system`.
  static bool LoadOptionsFromFile(const std::string& path, AppOptions* options,
                                  FileSystem& file_system);

  // Parses one configuration text against the embedded schema (unknown JSON
  // members are skipped), verifies the built buffer and copies the options it
  // holds into `*options`. Answers `options` on success, null on failure (with
  // an error line); in both cases a warning is logged for each of the database
  // URL, storage bucket, project ID, API key and app ID that is still empty,
  // once the buffer has been verified. On failure `*options` keeps what was
  // copied before the failure was found. With a null `options` a fresh record
  // is made, as for LoadDefaultOptions: answered on success (the caller owns
  // it), deleted again on failure.
  static AppOptions* LoadOptionsFromJson(const std::string& json,
                                         AppOptions* options);
  // As above, into a fresh record owned by the caller; null on failure.
  static std::unique_ptr<AppOptions> LoadOptionsFromJson(
      const std::string& json);

  // Sets the directory that the default file names are appended to (empty:
  // the process's current directory). A non-empty path that ends neither in
  // "\" nor in "/" gets "\" appended. Call before apps are created.
  static void SetDefaultConfigDirectory(const std::string& path);
  // The directory as stored by SetDefaultConfigDirectory.
  static std::string DefaultConfigDirectory();
};

}  // namespace nimbus

#endif  // NIMBUS_APP_APP_OPTIONS_H_
