/*
 * Stores library versions in a sorted map and keeps the text built from it alongside, so that
 * reading the user agent is a plain copy. Writers pass through RecordVersion, which tells them
 * whether RebuildUserAgent has to run; readers copy values out while the lock is held.
 * RecordCommonLibraries and OuterMostSdk call other locking functions with the lock already held,
 * so RegistryMutex() must let one thread lock it again.
 */
#include "nimbus/app/library_registry.h"

#include <map>
#include <memory>

#include "base/no_destructor.h"
#include "nimbus/app/registry_lock.h"
#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

struct LibraryTable {
  std::map<std::string, std::string> versions;
  std::string user_agent;
  bool common_recorded = false;
};

// Held through a leaked holder so that it outlives static destruction
// (heartbeat threads may read it while the process exits).
std::unique_ptr<LibraryTable>& Table() REQUIRES(RegistryMutex()) {
  static kinly::NoDestructor<std::unique_ptr<LibraryTable>> table;
  return *table;
}

LibraryTable& TableLocked() REQUIRES(RegistryMutex()) {
  std::unique_ptr<LibraryTable>& table = Table();
  // Created on first use, by readers too; a fresh table has no entries and a false
  // common_recorded.
  if (!table) table = std::make_unique<LibraryTable>();
  return *table;
}

void RebuildUserAgent(LibraryTable& table) {
  std::string agent;
  for (const auto& entry : table.versions) {
    // Each entry adds at least its slash, so the text is empty only before the first entry and no
    // leading blank appears.
    if (!agent.empty()) agent += ' ';
    agent += entry.first;
    agent += '/';
    agent += entry.second;
  }
  table.user_agent = std::move(agent);
}

// Records one entry; answers whether it changed.
bool RecordVersion(LibraryTable& table, const std::string& library,
                   const std::string& version) {
  bool changed = true;
  auto it = table.versions.find(library);
  // An entry with an empty version is replaced without a warning and counts as changed, as does a
  // new name.
  if (it != table.versions.end() && !it->second.empty()) {
    if (it->second == version) {
      changed = false;
    } else {
      LogWarning(
          "Library %s is already registered with version %s. This will be "
          "overridden with version %s.",
          library.c_str(), it->second.c_str(), version.c_str());
    }
  }
  table.versions[library] = version;
  return changed;
}

struct CommonLibrary {
  const char* library;
  const char* version;
};

constexpr CommonLibrary kCommonLibraries[] = {
    {"nimbus-cpp", "12.0.0"},
    {"nimbus-cpp-os", "windows"},
    {"nimbus-cpp-arch", "x86_64"},
    {"nimbus-cpp-stl", "MD"},
    {"nimbus-cpp-buildsrc", "github_action_built"},
};

}  // namespace

void SetLibraryVersion(const std::string& library, const std::string& version) {
  MutexLock lock(RegistryMutex());
  LibraryTable& table = TableLocked();
  if (RecordVersion(table, library, version)) RebuildUserAgent(table);
}

void RecordCommonLibraries() {
  MutexLock lock(RegistryMutex());
  if (Table() && Table()->common_recorded) return;
  for (const CommonLibrary& common : kCommonLibraries) {
    SetLibraryVersion(common.library, common.version);
  }
  TableLocked().common_recorded = true;
}

void RecordLibrariesFromUserAgent(const std::string& user_agent) {
  MutexLock lock(RegistryMutex());
  LibraryTable& table = TableLocked();
  bool changed = false;
  size_t pos = 0;
  while (pos < user_agent.size()) {
    // Skips runs of blanks: in " a/1  b" the first token starts at 1 and ends at 4, the second
    // starts at 6. When only blanks are left, the search gives npos and the loop ends.
    size_t start = user_agent.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    size_t end = user_agent.find(' ', start);
    if (end == std::string::npos) end = user_agent.size();
    std::string token = user_agent.substr(start, end - start);
    size_t slash = token.find('/');
    // Without a slash the position is npos, and substr(0, npos) takes the whole token as the name.
    std::string library = token.substr(0, slash);
    std::string version =
        slash == std::string::npos ? std::string() : token.substr(slash + 1);
    if (RecordVersion(table, library, version)) changed = true;
    pos = end;
  }
  if (changed) RebuildUserAgent(table);
}

std::string UserAgent() {
  MutexLock lock(RegistryMutex());
  return TableLocked().user_agent;
}

std::string LibraryVersion(const std::string& library) {
  MutexLock lock(RegistryMutex());
  const LibraryTable& table = TableLocked();
  auto it = table.versions.find(library);
  return it == table.versions.end() ? std::string() : it->second;
}

std::pair<std::string, std::string> OuterMostSdk() {
  static const char* const kSdks[] = {"nimbus-unity", "nimbus-mono",
                                      "nimbus-cpp"};
  // Held over all lookups so that no other thread can change the table between them.
  MutexLock lock(RegistryMutex());
  for (const char* sdk : kSdks) {
    std::string version = LibraryVersion(sdk);
    if (!version.empty()) return {sdk, version};
  }
  return {};
}

void DeleteLibraryRegistry() {
  MutexLock lock(RegistryMutex());
  // Only the table goes; the holder stays, empty, and TableLocked fills it again on the next use.
  Table().reset();
}

}  // namespace nimbus
