#include "flutter/reply_once.h"

#include <iostream>
#include <memory>
#include <utility>

namespace flutter {
namespace internal {

namespace {

struct PendingReply {
  BinaryReply reply;
  bool sent = false;
};

}  // namespace

BinaryReply ReplyOnce(BinaryReply reply) {
  // Shared by every copy of the returned function; the reply is released as
  // soon as it has been used.
  auto pending = std::make_shared<PendingReply>();
  pending->reply = std::move(reply);
  return [pending](const uint8_t* data, size_t size) {
    if (pending->sent) {
      std::cerr << "Error: Response can be set only once. Ignoring duplicate response."
                << std::endl;
      return;
    }
    pending->sent = true;
    BinaryReply send = std::move(pending->reply);
    pending->reply = nullptr;
    if (send) send(data, size);
  };
}

}  // namespace internal
}  // namespace flutter
