#include "nimbus/app/heartbeat/heartbeat_storage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "base/std_mutex.h"
#include "flatbuffers/flatbuffers.h"
#include "nimbus/app/heartbeat/heartbeat_file_generated.h"
#include "nimbus/runtime/app_data_dir.h"

namespace nimbus {
namespace heartbeat {
namespace {

constexpr char kHeartbeatFolder[] = "nimbus-heartbeat";
constexpr char kFileNamePrefix[] = "heartbeats-";
// Characters that never reach a file name.
constexpr char kRemovedCharacters[] = "/\\?%*:|\"<>.,;=";
// Suffix of the temporary files writes go through, in the same folder.
constexpr char kTempSuffix[] = ".tmp";

constexpr flatbuffers::uoffset_t kMaxVerifyDepth = 64;
constexpr flatbuffers::uoffset_t kMaxVerifyTables = 1000000;
constexpr size_t kInitialBuilderSize = 1024;

// Numbers the storages of this process, so that each has its own temporary
// file even when two keys map to one heartbeat file.
std::atomic<uint64_t> g_storage_count{0};

void AppendAscii(const std::string& text, platform::NativeString* out) {
  for (char c : text) *out += static_cast<platform::NativeChar>(c);
}

// Reads the decimal number at `*position` of `text` up to `end` (a character
// that must follow it); false when there is none or it does not fit 32 bits.
bool ReadNumber(const platform::NativeString& text, size_t* position,
                platform::NativeChar end, uint32_t* value) {
  uint64_t number = 0;
  size_t i = *position;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > 0xFFFFFFFFu) return false;
    ++i;
  }
  if (i == *position || i >= text.size() || text[i] != end) return false;
  *value = static_cast<uint32_t>(number);
  *position = i + 1;
  return true;
}

// The folders in which this process has looked for stale temporary files.
// One look per folder and process start is enough: a temporary file is left
// only by a writer that ended in the middle of its write, and it costs disk
// space, nothing else. Looking again for every storage would list the whole
// folder -- one file per app -- for every app made.
class LookedAtFolders {
 public:
  // True the first time for `folder`.
  bool FirstLook(const platform::NativeString& folder) {
    kinly::StdMutexLock lock(mutex_);
    return folders_.insert(folder).second;
  }

 private:
  kinly::StdMutex mutex_;
  std::set<platform::NativeString> folders_ GUARDED_BY(mutex_);
};

LookedAtFolders& LookedAt() {
  static kinly::NoDestructor<LookedAtFolders> folders;
  return *folders;
}

// Whether `name` is a temporary file of the heartbeat file `prefix` names
// ("<prefix><pid>-<number>.tmp", `prefix` ending in the dot).
bool IsTemporaryFileName(const platform::NativeString& name,
                         const platform::NativeString& prefix) {
  platform::NativeString suffix;
  AppendAscii(kTempSuffix, &suffix);
  if (name.size() <= prefix.size() + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const platform::NativeString middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()) +
      platform::NativeChar('.');
  size_t position = 0;
  uint32_t pid = 0;
  uint32_t number = 0;
  return ReadNumber(middle, &position, '-', &pid) && pid != 0 &&
         ReadNumber(middle, &position, '.', &number) && position == middle.size();
}

std::string StringOrEmpty(const flatbuffers::String* text) {
  return text == nullptr ? std::string() : text->str();
}

// Converts verified file content; false when it is not a heartbeat buffer.
bool Decode(const std::vector<uint8_t>& buffer, StoredHeartbeats* out) {
  if (buffer.size() <= 4) return false;
  flatbuffers::Verifier verifier(buffer.data(), buffer.size(), kMaxVerifyDepth,
                                 kMaxVerifyTables, /*check_alignment=*/true);
  if (!fbs::VerifyHeartbeatFileBuffer(verifier)) return false;
  const fbs::HeartbeatFile* file = fbs::GetHeartbeatFile(buffer.data());
  StoredHeartbeats value;
  value.last_logged_date = StringOrEmpty(file->last_logged_date());
  if (file->agent_dates() != nullptr) {
    for (const fbs::AgentDates* entry : *file->agent_dates()) {
      if (entry->dates() == nullptr) continue;
      for (const flatbuffers::String* date : *entry->dates()) {
        value.heartbeats[StringOrEmpty(entry->agent())].push_back(date->str());
      }
    }
  }
  *out = std::move(value);
  return true;
}

void Encode(const StoredHeartbeats& value,
            flatbuffers::FlatBufferBuilder* builder) {
  auto last_logged_date = builder->CreateString(value.last_logged_date);
  std::vector<flatbuffers::Offset<fbs::AgentDates>> tables;
  tables.reserve(value.heartbeats.size());
  for (const auto& entry : value.heartbeats) {
    auto agent = builder->CreateString(entry.first);
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates;
    dates.reserve(entry.second.size());
    for (const std::string& date : entry.second) {
      dates.push_back(builder->CreateString(date));
    }
    auto date_vector = builder->CreateVector(dates);
    fbs::AgentDatesBuilder table(*builder);
    table.add_dates(date_vector);
    table.add_agent(agent);
    tables.push_back(table.Finish());
  }
  auto agent_dates = builder->CreateVector(tables);
  fbs::HeartbeatFileBuilder root(*builder);
  root.add_agent_dates(agent_dates);
  root.add_last_logged_date(last_logged_date);
  builder->Finish(root.Finish());
}

}  // namespace

const char* HeartbeatStorage::UnstorableNameReason(const platform::NativeString& name) {
  if (platform::kFileNamesRefuseControlCharacters) {
    for (platform::NativeChar c : name) {
      if (c >= 1 && c <= 31) return "the name holds a control character, which file names cannot";
    }
  }
  if (name.size() > platform::kMaxFileNameLength) {
    return "the name is longer than a file name can be";
  }
  return nullptr;
}

std::string HeartbeatStorage::FileNameForKey(const std::string& heartbeat_key) {
  std::string name = kFileNamePrefix;
  for (char c : heartbeat_key) {
    // The system takes a path only up to its first NUL: a name kept past it
    // would be cut there, and the temporary file (the name plus a suffix)
    // would then be the heartbeat file itself.
    if (c == '\0') break;
    if (std::strchr(kRemovedCharacters, c) == nullptr) {
      name += c;
    }
  }
  return name;
}

HeartbeatStorage::HeartbeatStorage(const std::string& heartbeat_key,
                                   const LoggerBase& logger,
                                   FileSystem& file_system)
    : logger_(logger), file_system_(file_system) {
  std::string error;
  const std::string folder = AppDataDir(file_system_, kHeartbeatFolder, true, &error);
  if (!error.empty()) {
    logger_.LogError("%s", error.c_str());
  } else if (!folder.empty()) {
    const std::string file_name = FileNameForKey(heartbeat_key);
    path_utf8_ = folder + "/" + file_name;
    path_ = Utf8ToNative(path_utf8_);
    folder_ = Utf8ToNative(folder);
    temp_path_ = path_;
    AppendAscii("." + std::to_string(file_system_.CurrentProcessId()) + "-" +
                    std::to_string(++g_storage_count) + kTempSuffix,
                &temp_path_);
    const char* reason = UnstorableNameReason(temp_path_.substr(folder_.size() + 1));
    if (reason != nullptr) {
      // Said once, here: every read and write would fail the same way.
      logger_.LogError("Unable to store heartbeats in '%s': %s.", path_utf8_.c_str(), reason);
      unstorable_ = true;
      path_.clear();
      temp_path_.clear();
      return;
    }
  }
  // Creates the file on first use; an existing file is never truncated.
  if (path_.empty() || !file_system_.CreateFileIfMissing(path_)) {
    logger_.LogError("Unable to open '%s'.", path_utf8_.c_str());
  }
}

void HeartbeatStorage::RemoveStaleTemporaries() const {
  // A writer claims its temporary file from the moment it opens it until it
  // has put it in place or removed it (see WritableFile), so a temporary
  // file that nobody claims is one that a writer left when it ended in the
  // middle of a write (a killed process). The process id in the name decides
  // nothing: it may have been reused, or belong to another PID namespace that
  // shares the folder. The clean-up is best effort and silent: a file it
  // cannot remove costs some disk space, nothing else.
  // Every heartbeat file's temporaries are looked for, once per folder and
  // process (see LookedAtFolders).
  if (!LookedAt().FirstLook(folder_)) return;
  std::vector<platform::NativeString> names;
  if (!file_system_.ListFolder(folder_, &names)) return;
  platform::NativeString file_prefix;
  AppendAscii(kFileNamePrefix, &file_prefix);
  for (const platform::NativeString& name : names) {
    // Heartbeat file names hold no dot: the first one ends the file's name.
    const size_t dot = name.find(platform::NativeChar('.'));
    if (dot == platform::NativeString::npos ||
        name.compare(0, file_prefix.size(), file_prefix) != 0 ||
        !IsTemporaryFileName(name, name.substr(0, dot + 1))) {
      continue;
    }
    platform::NativeString path = folder_;
    path += platform::NativeChar('/');
    file_system_.RemoveFileIfUnused(path + name);
  }
}

void HeartbeatStorage::RestoreMissingFile() const {
  if (path_.empty() ||
      file_system_.GetPathKind(path_) != platform::PathKind::kUnknown) {
    return;
  }
  // Reported already by the failed call; the next one finds the file again.
  if (EnsureDirectory(file_system_, folder_, nullptr)) {
    file_system_.CreateFileIfMissing(path_);
  }
}

bool HeartbeatStorage::ReadHeartbeats(StoredHeartbeats* out) const {
  if (unstorable_) return false;
  std::unique_ptr<ReadableFile> file;
  if (!path_.empty()) file = file_system_.OpenForReading(path_);
  if (!file) {
    logger_.LogError("Unable to open '%s' for reading.", path_utf8_.c_str());
    RestoreMissingFile();
    return false;
  }
  uint64_t size = 0;
  if (!file->Size(&size)) {
    logger_.LogError("Failed to determine size of '%s'.", path_utf8_.c_str());
    return false;
  }
  if (size > static_cast<uint64_t>(kMaxHeartbeatFileSize)) {
    logger_.LogError("'%s' is too large to read.", path_utf8_.c_str());
    return false;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  size_t read = 0;
  if (!file->Read(0, buffer.size(), buffer.data(), &read) || read != buffer.size()) {
    // Not the same as a short file: what could not be read may be history
    // that a write must not replace.
    logger_.LogError("Unable to read '%s'.", path_utf8_.c_str());
    return false;
  }
  if (!Decode(buffer, out)) *out = StoredHeartbeats();
  return true;
}

bool HeartbeatStorage::WriteHeartbeats(const StoredHeartbeats& value) const {
  if (unstorable_) return false;
  flatbuffers::FlatBufferBuilder builder(kInitialBuilderSize);
  Encode(value, &builder);

  if (path_.empty()) {
    logger_.LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
    return false;
  }
  const platform::NativeString& temp_path = temp_path_;
  // On the storage's first write (and only for the first storage of the
  // folder, see RemoveStaleTemporaries): the listing then runs on the thread
  // that does the storage's file work, not on the one that made it (an app's
  // creator), and before this storage's own temporary file exists.
  if (!stale_temporaries_checked_) {
    stale_temporaries_checked_ = true;
    RemoveStaleTemporaries();
  }

  std::unique_ptr<WritableFile> file = file_system_.OpenForWriting(temp_path);
  if (!file && file_system_.GetPathKind(folder_) == platform::PathKind::kUnknown &&
      EnsureDirectory(file_system_, folder_, nullptr)) {
    // The folder was removed while the program ran: make it again.
    file = file_system_.OpenForWriting(temp_path);
  }
  if (!file) {
    logger_.LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
    return false;
  }
  bool written = file->Append(builder.GetBufferPointer(), builder.GetSize());
  // The data reaches the device before the rename makes it the heartbeat
  // file: otherwise a power loss could leave the renamed file empty.
  written = written && file->Sync();
  written = file->Close() && written;
  // The file stays claimed until `file` goes: no clean-up elsewhere removes
  // it before it is in place (or removed here).
  if (!written) {
    logger_.LogError("Unable to write '%s'.", path_utf8_.c_str());
    file_system_.RemoveFile(temp_path);
    return false;
  }

  RenameResult replaced = RenameResult::kNotRenamed;
  for (int attempt = 1; attempt <= kMaxReplaceAttempts; ++attempt) {
    if (attempt > 1) file_system_.SleepBeforeRetry(kReplaceRetryDelayMs);
    replaced = file_system_.RenameFile(temp_path, path_);
    if (replaced != RenameResult::kNotRenamed) break;
  }
  if (replaced != RenameResult::kRenamed) {
    // Not flushed (Windows): the data did not reach the device, a write
    // failure; trying again would not help.
    logger_.LogError(replaced == RenameResult::kNotFlushed ? "Unable to write '%s'."
                                                           : "Unable to replace '%s'.",
                     path_utf8_.c_str());
    file_system_.RemoveFile(temp_path);
    return false;
  }
  file.reset();
  // Makes the rename itself durable (POSIX; Windows wrote it through). The
  // new record is in place already and readers see it; should this fail, a
  // power loss before the system writes the folder back could bring back the
  // earlier record, so the write is not reported as done.
  if (!file_system_.SyncFolder(folder_)) {
    logger_.LogError("Unable to write '%s'.", path_utf8_.c_str());
    return false;
  }
  return true;
}

}  // namespace heartbeat
}  // namespace nimbus
