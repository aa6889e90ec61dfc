// Guards the reply to one incoming message so that it is sent at most once.

#ifndef FLUTTER_REPLY_ONCE_H_
#define FLUTTER_REPLY_ONCE_H_

#include "flutter/binary_messenger.h"

namespace flutter {
namespace internal {

// Returns a reply that forwards the first call to `reply`. Every later call
// (through any copy) writes "Error: Response can be set only once. Ignoring
// duplicate response." to standard error and sends nothing.
BinaryReply ReplyOnce(BinaryReply reply);

}  // namespace internal
}  // namespace flutter

#endif  // FLUTTER_REPLY_ONCE_H_
