// BinaryMessenger: sends and receives raw channel messages.
//
// Implementations: the engine's messenger (Windows, over the engine's C API)
// and an in-process messenger for tests (testing/in_process_messenger.h).
//
// Threads: call on the platform thread; handlers and replies run there too.

#ifndef FLUTTER_BINARY_MESSENGER_H_
#define FLUTTER_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Receives the reply to a message: the bytes, or null and 0 for an empty reply
// (also given when nobody handled the message).
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Handles one incoming message; answers it by calling `reply` once, now or
// later (a copy of `reply` may be kept).
using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, const BinaryReply& reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends `message` on `channel` to the other side. `reply`, when given, gets
  // the answer (an empty answer when no handler is set there).
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Sets the handler of messages arriving on `channel`, replacing any earlier
  // one; a null handler removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_BINARY_MESSENGER_H_
