// EngineBinaryMessenger: the BinaryMessenger over the engine's C messenger.
//
// Incoming messages reach the handler set for their channel; the reply a
// handler gets takes the messenger's lock and is dropped once the engine has
// shut down, so it may be kept and answered at any later time. Exceptions
// thrown by a handler or reply function never cross into the engine: they are
// reported on standard error, and an unanswered message gets an empty reply.
//
// Threads: use on the platform thread, the thread that made the object
// (checked, see base/thread_checker.h).

#ifndef FLUTTER_ENGINE_BINARY_MESSENGER_H_
#define FLUTTER_ENGINE_BINARY_MESSENGER_H_

#include <map>
#include <memory>
#include <string>

#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"
#include "flutter/flutter_windows.h"

namespace flutter {

class EngineBinaryMessenger : public BinaryMessenger {
 public:
  // Keeps a reference to `messenger` (which may be null: then sends answer
  // empty and handlers are never called).
  explicit EngineBinaryMessenger(FlutterDesktopMessengerRef messenger);
  // Removes the handlers this object installed from the engine (so a
  // registrar may go while the engine runs; a message then finds no handler)
  // and releases the reference. A channel's handler belongs to the messenger
  // object that set it last: a handler another object set later on the same
  // channel stays.
  ~EngineBinaryMessenger() override;

  EngineBinaryMessenger(const EngineBinaryMessenger&) = delete;
  EngineBinaryMessenger& operator=(const EngineBinaryMessenger&) = delete;

  // Sends to the Dart side. `reply` gets the answer later, on the platform
  // thread; when the message cannot be sent (no engine, engine shut down) it
  // gets an empty answer at once.
  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply reply = nullptr) const override;

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

  FlutterDesktopMessengerRef messenger() const { return messenger_; }

 private:
  // Stable per-channel slot passed to the engine as user data; a handler may
  // replace or remove itself while it runs.
  struct Slot {
    std::string channel;
    std::shared_ptr<const BinaryMessageHandler> handler;
  };

  static void OnMessage(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                        void* user_data);
  static void OnReply(const uint8_t* data, size_t size, void* user_data);

  FlutterDesktopMessengerRef messenger_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter

#endif  // FLUTTER_ENGINE_BINARY_MESSENGER_H_
