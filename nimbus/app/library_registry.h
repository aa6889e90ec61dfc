#ifndef NIMBUS_APP_LIBRARY_REGISTRY_H_
#define NIMBUS_APP_LIBRARY_REGISTRY_H_

// The process-wide table of libraries (and their versions) that make up the
// running program, and the user-agent string built from it: every entry as
// "library/version", in byte-wise order of the library names, joined by single
// blanks. The heartbeat controller stores that string with each day's heartbeat.
//
// Thread safety: every function may be called from any thread; all of them run
// under the registry lock (RegistryMutex(), shared with the app registry).

#include <string>
#include <utility>

namespace nimbus {

// Records `library` at `version` (insert or overwrite). Overwriting a different
// non-empty version logs a warning; the new version wins. The user-agent string
// is rebuilt when the entry changed.
void SetLibraryVersion(const std::string& library, const std::string& version);

// Records the five entries of this library itself ("nimbus-cpp" and its os,
// arch, stl and build-source entries) once; later calls do nothing until the
// table is deleted. Run by every app creation.
void RecordCommonLibraries();

// Records every "library/version" token of `user_agent` (tokens separated by
// blanks; a token without "/" records an empty version; everything after the
// first "/" is the version). The string is rebuilt once at the end.
void RecordLibrariesFromUserAgent(const std::string& user_agent);

// Returns a copy of the current user-agent string; empty when nothing is
// recorded.
std::string UserAgent();

// Returns the version recorded for `library`, or empty text.
std::string LibraryVersion(const std::string& library);

// Returns the first of "nimbus-unity", "nimbus-mono", "nimbus-cpp" that has a
// non-empty recorded version, as (library, version); both empty if none.
std::pair<std::string, std::string> OuterMostSdk();

// Deletes the table, its user-agent string and the common-entries flag. Run by
// the app registry when its last app is removed.
void DeleteLibraryRegistry();

}  // namespace nimbus

#endif  // NIMBUS_APP_LIBRARY_REGISTRY_H_
