// The child of the heartbeat storage writers test: one heartbeat write that
// stops in the middle, with its temporary file open and claimed, until the
// parent lets it go on (or kills it).
//
//   nimbus_heartbeat_storage_writer_child <folder> <process id> [<event>]
//
// The child's storage uses <folder> as the local application-data folder and
// names its temporary file with <process id> instead of its own (a writer in
// another PID namespace, or one whose id a later process reuses): the id in
// the name must not decide whether the file is removed. After the first
// append to its temporary file the child prints kWritingLine and waits for
// the parent: on POSIX for one byte on its standard input (or its end), on
// Windows for the named event <event> to be set. Then it finishes the write
// and prints nothing more (the parent may have stopped reading). Exit codes:
// 0 the write succeeded, 2 bad arguments, 3 the wait failed, 4 the write
// failed.
#ifndef NIMBUS_APP_HEARTBEAT_HEARTBEAT_STORAGE_WRITER_CHILD_H_
#define NIMBUS_APP_HEARTBEAT_HEARTBEAT_STORAGE_WRITER_CHILD_H_

#include "nimbus/app/heartbeat/heartbeat_storage.h"

namespace nimbus {
namespace heartbeat {
namespace writer_child {

constexpr char kHeartbeatKey[] = "writers.test";
constexpr char kWritingLine[] = "writing";

// What the child writes.
inline StoredHeartbeats ChildRecord() {
  StoredHeartbeats value;
  value.last_logged_date = "2026-05-20";
  value.heartbeats["writer-child/1"] = {"2026-05-19", "2026-05-20"};
  return value;
}

}  // namespace writer_child
}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_HEARTBEAT_STORAGE_WRITER_CHILD_H_
