// Filesystem and text utilities: the per-component folder under the user's
// local application-data folder, directory creation, UTF-8 <-> native text
// (UTF-16 on Windows, UTF-8 on POSIX) and string splitting.
//
// None of them logs. Each failure is described in the optional `error` out
// text, which is written only on failure and only when given (it is left
// untouched on success). Numbers in error texts are decimal.
//
// Threads: all functions may be called from any thread.
#ifndef NIMBUS_RUNTIME_APP_DATA_DIR_H_
#define NIMBUS_RUNTIME_APP_DATA_DIR_H_

#include <cstddef>
#include <string>
#include <vector>

#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {

using platform::NativeChar;
using platform::NativeString;

// Returns the UTF-8 path of the folder `app_name` under the local
// application-data folder: that folder's path, "/", and the pieces of
// `app_name` joined by "/". Forward slashes in `app_name` denote
// sub-folders. With `create`, every level is created when missing (levels
// created before a failing one stay).
//
// Returns empty text on failure, with `*error`:
//   null or empty `app_name`: "AppDataDir failed: no app_name provided";
//   a backslash in `app_name`:
//     "AppDataDir failed: app_name should not contain backward slashes";
//   the folder cannot be found:
//     "Failed to find the local application data directory (error code: N)";
//   a level cannot be created: the error of `EnsureDirectory`.
// Also returns empty text, without error, when the system reports an empty
// local application-data folder.
std::string AppDataDir(const char* app_name, bool create = false,
                       std::string* error = nullptr);
// As above, asking `file_system` for the folder and creating levels there.
std::string AppDataDir(FileSystem& file_system, const char* app_name, bool create,
                       std::string* error);

// Creates the directory `path` (one level) unless a directory is already
// there. True when the directory exists afterwards. On failure `*error` is
// "Could not create directory <path>" or, when something else is in the way,
// "Could not create directory <path>: non-directory already exists".
bool EnsureDirectory(const NativeString& path, std::string* error = nullptr);
bool EnsureDirectory(FileSystem& file_system, const NativeString& path,
                     std::string* error);

// Converts UTF-8 to native text; each ill-formed part becomes U+FFFD
// (base/utf.h). Never fails, so `error` is never set.
NativeString Utf8ToNative(const std::string& text, std::string* error = nullptr);

// Converts `count` native characters at `text` to UTF-8 (`text` may be null
// when `count` is 0); each ill-formed part (on Windows an unpaired surrogate)
// becomes U+FFFD. Never fails, so `error` is never set.
std::string NativeToUtf8(const NativeChar* text, size_t count, std::string* error = nullptr);
std::string NativeToUtf8(const NativeString& text, std::string* error = nullptr);

// Splits `text` at `delimiter` into its non-empty pieces, in order: "a//b/"
// gives "a" and "b"; empty text or delimiters only give no pieces.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_APP_DATA_DIR_H_
