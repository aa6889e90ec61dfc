#include "nimbus/app/heartbeat/heartbeat_storage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "nimbus/app/heartbeat/heartbeat_file_generated.h"
#include "nimbus/app/runtime/filesystem.h"
#include "nimbus/app/runtime/mutex.h"
#include "nimbus/app/runtime/no_destructor.h"

namespace nimbus {
namespace heartbeat {
namespace {

constexpr char kHeartbeatFolder[] = "nimbus-heartbeat";
constexpr char kFileNamePrefix[] = "heartbeats-";
// Characters that never reach a file name.
constexpr char kRemovedCharacters[] = "/\\?%*:|\"<>.,;=";
// Suffix of the temporary file a write goes through, in the same folder.
constexpr char kTempSuffix[] = ".tmp";

constexpr flatbuffers::uoffset_t kMaxVerifyDepth = 64;
constexpr flatbuffers::uoffset_t kMaxVerifyTables = 1000000;
constexpr size_t kInitialBuilderSize = 1024;

// Serialises writes of this process, so that two storages whose keys map to
// the same file never share a half-written temporary file.
Mutex& WriteMutex() {
  static NoDestructor<Mutex> mutex(Mutex::kModeNonRecursive);
  return *mutex;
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

std::string HeartbeatStorage::FileNameForKey(const std::string& heartbeat_key) {
  std::string name = kFileNamePrefix;
  for (char c : heartbeat_key) {
    if (std::strchr(kRemovedCharacters, c) == nullptr) {
      name += c;
    }
  }
  return name;
}

HeartbeatStorage::HeartbeatStorage(const std::string& heartbeat_key,
                                   const LoggerBase& logger)
    : logger_(logger) {
  std::string error;
  const std::string folder = AppDataDir(kHeartbeatFolder, true, &error);
  if (!error.empty()) {
    logger_.LogError("%s", error.c_str());
  } else if (!folder.empty()) {
    path_utf8_ = folder + "/" + FileNameForKey(heartbeat_key);
    path_ = Utf8ToNative(path_utf8_);
  }
  // Creates the file on first use; appending never truncates it.
  platform::ScopedFile file = platform::OpenSharedFile(path_, "a");
  if (!file) logger_.LogError("Unable to open '%s'.", path_utf8_.c_str());
}

bool HeartbeatStorage::ReadHeartbeats(StoredHeartbeats* out) const {
  platform::ScopedFile file = platform::OpenSharedFile(path_, "rb");
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
    logger_.LogError("Unable to open '%s' for reading.", path_utf8_.c_str());
    return false;
  }
  const long size = std::ftell(file.get());
  if (size < 0) {
    logger_.LogError("Failed to determine size of '%s'.", path_utf8_.c_str());
    return false;
  }
  if (size > kMaxHeartbeatFileSize) {
    logger_.LogError("'%s' is too large to read.", path_utf8_.c_str());
    return false;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  size_t read = 0;
  if (size > 0 && std::fseek(file.get(), 0, SEEK_SET) == 0) {
    read = std::fread(buffer.data(), 1, buffer.size(), file.get());
  }
  // A short read leaves content that cannot verify: it reads as empty.
  buffer.resize(read);
  if (!Decode(buffer, out)) *out = StoredHeartbeats();
  return true;
}

bool HeartbeatStorage::WriteHeartbeats(const StoredHeartbeats& value) const {
  flatbuffers::FlatBufferBuilder builder(kInitialBuilderSize);
  Encode(value, &builder);

  MutexLock lock(WriteMutex());
  platform::NativeString temp_path = path_;
  if (!temp_path.empty()) {
    for (const char* c = kTempSuffix; *c != '\0'; ++c) temp_path += *c;
  }
  platform::ScopedFile file = platform::OpenSharedFile(temp_path, "wb");
  if (!file) {
    logger_.LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
    return false;
  }
  const size_t size = builder.GetSize();
  bool written =
      std::fwrite(builder.GetBufferPointer(), 1, size, file.get()) == size;
  written = std::fflush(file.get()) == 0 && written;
  written = std::fclose(file.release()) == 0 && written;
  if (!written) {
    logger_.LogError("Unable to write '%s'.", path_utf8_.c_str());
    return false;
  }
  if (!platform::ReplaceFileAtomically(temp_path, path_)) {
    logger_.LogError("Unable to replace '%s'.", path_utf8_.c_str());
    return false;
  }
  return true;
}

}  // namespace heartbeat
}  // namespace nimbus
