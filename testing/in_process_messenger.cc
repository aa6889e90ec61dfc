/*
 * Delivers a message by calling the channel's handler directly, so a reply sent during that call
 * is recorded before Deliver returns. Deliver goes through Send with a reply function that appends
 * to a shared Delivery. SetMessageHandler changes the table in which both look up the channel.
 */
#include "testing/in_process_messenger.h"

#include <utility>

namespace kinly {
namespace test_support {

void InProcessMessenger::Send(const std::string& channel, const uint8_t* message,
                              size_t message_size, flutter::BinaryReply reply) const {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  auto it = handlers_.find(channel);
  if (it == handlers_.end()) {
    if (reply) reply(nullptr, 0);
    return;
  }
  // Keep the handler alive while it runs, even if it replaces itself.
  std::shared_ptr<const flutter::BinaryMessageHandler> handler = it->second;
  // The handler sees its own copy of the bytes, as it would from the engine.
  const std::vector<uint8_t> copy(message, message + message_size);
  // This wrapper can be called even when the sender passed no reply function, so handlers need not
  // test for one.
  flutter::BinaryReply forward = [reply](const uint8_t* data, size_t size) {
    if (reply) reply(data, size);
  };
  (*handler)(copy.empty() ? nullptr : copy.data(), copy.size(), forward);
}

void InProcessMessenger::SetMessageHandler(const std::string& channel,
                                           flutter::BinaryMessageHandler handler) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!handler) {
    handlers_.erase(channel);
    return;
  }
  handlers_[channel] = std::make_shared<const flutter::BinaryMessageHandler>(std::move(handler));
}

std::shared_ptr<const InProcessMessenger::Delivery> InProcessMessenger::Deliver(
    const std::string& channel, const std::vector<uint8_t>& message) const {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  auto delivery = std::make_shared<Delivery>();
  // Asked before Send, whose empty answer for a missing handler would otherwise be recorded as a
  // reply.
  delivery->handled = HasHandler(channel);
  if (!delivery->handled) return delivery;
  // The lambda shares ownership of the record, so a reply function kept by the handler can still
  // append later.
  Send(channel, message.data(), message.size(), [delivery](const uint8_t* data, size_t size) {
    delivery->replies.emplace_back(data, data + size);
  });
  return delivery;
}

bool InProcessMessenger::HasHandler(const std::string& channel) const {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  return handlers_.count(channel) != 0;
}

}  // namespace test_support
}  // namespace kinly
