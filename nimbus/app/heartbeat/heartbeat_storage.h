#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_

// One app's heartbeat file: on which days, under which user-agent strings, the
// app was used. The file lives in "nimbus-heartbeat" under the user's local
// application-data folder and holds one FlatBuffers buffer (no file
// identifier, no size prefix):
//
//   HeartbeatFile (root): 0 last_logged_date: string
//                         1 agent_dates: [AgentDates]
//   AgentDates:           0 agent: string
//                         1 dates: [string]
//
// A written file is built in this order, which fixes its bytes: the
// `last_logged_date` string (also when empty); then for each agent in key
// order its name, its date strings in list order, the vector of those dates
// and its `AgentDates` table (`dates` added before `agent`); then the vector of
// all agent tables (also when empty); then the root (`agent_dates` added
// before `last_logged_date`), finished without identifier.
//
// The storage reads and writes the whole file at once and has no cache and no
// lock: after construction, use it from one thread at a time (the heartbeat
// controller's scheduler thread). Other storages of the same file, in this
// process or another, may write at the same time. Every failure is logged at
// error level through the given logger and reported by the result; nothing is
// thrown.
// Every file and folder access goes through the `FileSystem` given at
// construction (the operating system's by default).

#include <map>
#include <string>
#include <vector>

#include "nimbus/runtime/file_system.h"
#include "nimbus/runtime/log.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace heartbeat {

// Files larger than this are refused ("'%s' is too large to read.").
constexpr long long kMaxHeartbeatFileSize = 512000;

// How often a write tries to put its temporary file in the heartbeat file's
// place before it gives up ("Unable to replace '%s'."): another program may
// hold the file open for a moment without delete sharing (a virus scanner,
// an indexer). The file system waits kReplaceRetryDelayMs between attempts.
constexpr int kMaxReplaceAttempts = 5;
constexpr uint32_t kReplaceRetryDelayMs = 50;

// The in-memory form of one heartbeat file.
struct StoredHeartbeats {
  // The day on which a heartbeat was last recorded ("YYYY-MM-DD"), or empty.
  std::string last_logged_date;
  // Per user agent (byte-wise key order), its days, oldest first.
  std::map<std::string, std::vector<std::string>> heartbeats;

  bool operator==(const StoredHeartbeats& other) const {
    return last_logged_date == other.last_logged_date &&
           heartbeats == other.heartbeats;
  }
};

class HeartbeatStorage {
 public:
  // The file name for `heartbeat_key`: "heartbeats-" and the key up to its
  // first NUL, without any of the characters / \ ? % * : | " < > . , ; =
  static std::string FileNameForKey(const std::string& heartbeat_key);

  // Finds (and creates) the folder, computes the file's path and creates the
  // file empty if it is missing; an existing file is never truncated. When no
  // folder can be determined, the error is logged and the path stays empty,
  // so that every later operation fails with its message. A key whose file
  // name the system cannot store (a control character on Windows, a name
  // that with its temporary file's suffix is longer than a file name can be)
  // is told once, here, with the reason; every later operation then fails
  // without a message. `logger` and `file_system` are borrowed and must
  // outlive the storage.
  HeartbeatStorage(const std::string& heartbeat_key, const LoggerBase& logger,
                   FileSystem& file_system = FileSystem::Default());

  HeartbeatStorage(const HeartbeatStorage&) = delete;
  HeartbeatStorage& operator=(const HeartbeatStorage&) = delete;

  // Replaces `*out` with the file's content and answers true. Empty, short,
  // corrupt or foreign content reads as the empty value (no message). Answers
  // false, leaving `*out` unchanged, when the file cannot be opened, its size
  // cannot be determined, it is larger than kMaxHeartbeatFileSize, or reading
  // it fails or ends before that size ("Unable to read '%s'."): a record that
  // could not be read is never taken for an empty one, so a caller does not
  // write over history it could not see. When the file (or its folder) has
  // gone missing, it is made again, empty, for the next call.
  // Agents without dates do not appear in the result; two tables of one agent
  // are merged in file order.
  bool ReadHeartbeats(StoredHeartbeats* out) const;

  // Replaces the file with `value`, atomically and durably: the complete
  // buffer is written to this storage's own temporary file (see
  // `temporary_path`) in the same folder and handed to the storage device,
  // then the temporary file replaces the heartbeat file in one step (tried up
  // to kMaxReplaceAttempts times), and the new name is made durable. After a
  // crash or power loss at any moment the file holds either the earlier
  // record or the new one. A missing folder is made again first.
  // What is durable when the call answers true:
  //  - Windows: the temporary file was flushed (`FlushFileBuffers`) through
  //    the writing handle, and again through the handle that renames it
  //    (see `FileSystem::RenameFile`), and the rename was written through (by
  //    that handle, opened with FILE_FLAG_WRITE_THROUGH, or by `MoveFileExW`
  //    with MOVEFILE_WRITE_THROUGH), so the new record and its name are on
  //    the device. Nothing is left to fail after the rename.
  //  - POSIX: the temporary file was `fsync`ed before the rename and the
  //    folder after it, so the new record and its name are on the device.
  // Answers true when all of that succeeded. Every failure logs one line with
  // the heartbeat file's path and answers false:
  //  - Before the replace: "Unable to open '%s' for writing." (the temporary
  //    file cannot be created), "Unable to write '%s'." (writing, flushing it
  //    to the device or closing it failed, also the flush that the Windows
  //    replace does first) or "Unable to replace '%s'." (every replacement
  //    attempt failed). The earlier file is then left as it was and the
  //    temporary file is removed.
  //  - After the replace (POSIX only: the folder cannot be synced): "Unable
  //    to write '%s'.". The new record is then in place and every reader sees
  //    it, but a power loss before the system writes the folder back may
  //    bring back the earlier record (never a mixture of the two); writing
  //    the same record again is harmless.
  // Writers of one file (other storages, other processes) never share a
  // temporary file, so their writes need no lock between them: each replaces
  // the file whole, the last one wins. A writer claims its temporary file
  // (see `WritableFile`) until it is in place, so no other storage's
  // clean-up removes it meanwhile.
  bool WriteHeartbeats(const StoredHeartbeats& value) const;

  // The file's full path (empty when no folder could be determined).
  const platform::NativeString& path() const { return path_; }
  const std::string& path_utf8() const { return path_utf8_; }
  // The temporary file this storage's writes go through: the heartbeat
  // file's path followed by ".<process id>-<storage number>.tmp", the number
  // counting the storages made in this process. No two storages that exist
  // at the same time on one machine share it. Empty when `path` is.
  const platform::NativeString& temporary_path() const { return temp_path_; }

 private:
  // Why the system cannot store a file of this name (the temporary file's,
  // the longer one); null when it can.
  static const char* UnstorableNameReason(const platform::NativeString& name);
  // Makes the folder and an empty file again when nothing is at the path.
  void RestoreMissingFile() const;
  // Removes the temporary files of heartbeat files in this storage's folder
  // that no writer claims (left by a process killed in the middle of a
  // write), whatever process id their names hold. Run by the first write of
  // the first storage of each folder in a process: the folder holds a file
  // per app, so it is listed once, not once per app.
  void RemoveStaleTemporaries() const;

  platform::NativeString folder_;
  platform::NativeString path_;
  platform::NativeString temp_path_;
  std::string path_utf8_;
  // Set by the first write. Like the rest of the storage after construction,
  // used only from the thread that does its file work.
  mutable bool stale_temporaries_checked_ = false;
  // The key's file name cannot be stored (told at construction).
  bool unstorable_ = false;
  const LoggerBase& logger_;
  FileSystem& file_system_;
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
