// InProcessMessenger: a flutter::BinaryMessenger that delivers messages
// within the process, so that channels (and everything built on them) are
// tested through real encoded bytes without an engine.
//
// One handler table serves both directions: Send and Deliver hand a message
// to the handler set for its channel, as the engine would hand a message from
// the other side to this one. Without a handler, Send answers with an empty
// reply (as the engine does) and Deliver reports `handled == false`, so a test
// can tell "no handler" from "an empty reply".
//
// Threads: single-threaded, like the platform thread it stands in for: the
// thread that made it (checked, see base/thread_checker.h).

#ifndef TESTING_IN_PROCESS_MESSENGER_H_
#define TESTING_IN_PROCESS_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"

namespace kinly {
namespace test_support {

class InProcessMessenger : public flutter::BinaryMessenger {
 public:
  // What happened to one delivered message. Replies that the handler sends
  // after Deliver returned are appended here too.
  struct Delivery {
    // False when no handler was set for the channel.
    bool handled = false;
    // Every reply the handler sent, in order (an empty vector for an empty
    // reply). More than one means the handler's duplicate got through.
    std::vector<std::vector<uint8_t>> replies;
  };

  InProcessMessenger() = default;
  InProcessMessenger(const InProcessMessenger&) = delete;
  InProcessMessenger& operator=(const InProcessMessenger&) = delete;

  // flutter::BinaryMessenger.
  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            flutter::BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel,
                         flutter::BinaryMessageHandler handler) override;

  // Hands `message` to the handler of `channel` and records its replies.
  std::shared_ptr<const Delivery> Deliver(const std::string& channel,
                                          const std::vector<uint8_t>& message) const;

  // True while a handler is set for `channel`.
  bool HasHandler(const std::string& channel) const;

 private:
  std::map<std::string, std::shared_ptr<const flutter::BinaryMessageHandler>> handlers_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_IN_PROCESS_MESSENGER_H_
