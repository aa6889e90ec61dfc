// BasicMessageChannel: a named channel of single messages, encoded with a
// MessageCodec, over a BinaryMessenger.
//
// Incoming messages that the codec cannot decode are answered with an empty
// reply after "Unable to decode message on channel " + name on standard
// error; the handler does not see them. Each message's reply is sent at most
// once: a second reply writes "Error: Response can be set only once. Ignoring
// duplicate response." to standard error and sends nothing. A reply the codec
// cannot encode is sent empty after "Unable to encode reply on channel " +
// name on standard error.
//
// Threads: use on the platform thread (checked in debug builds: a channel
// belongs to the thread that made it). The channel object may be destroyed
// while its handler stays installed; the codec must live as long as the
// handler (the standard codecs live forever).

#ifndef FLUTTER_BASIC_MESSAGE_CHANNEL_H_
#define FLUTTER_BASIC_MESSAGE_CHANNEL_H_

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/message_codec.h"
#include "flutter/reply_once.h"

namespace flutter {

// Answers one message.
template <typename T = EncodableValue>
using MessageReply = std::function<void(const T& reply)>;

// Handles one message; answers it through `reply`, now or later.
template <typename T = EncodableValue>
using MessageHandler = std::function<void(const T& message, const MessageReply<T>& reply)>;

template <typename T = EncodableValue>
class BasicMessageChannel {
 public:
  // `messenger` and `codec` are borrowed and must outlive the channel.
  BasicMessageChannel(BinaryMessenger* messenger, const std::string& name,
                      const MessageCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  BasicMessageChannel(const BasicMessageChannel&) = delete;
  BasicMessageChannel& operator=(const BasicMessageChannel&) = delete;

  const std::string& name() const { return name_; }

  // Sends `message` without waiting for an answer.
  void Send(const T& message) { Send(message, nullptr); }

  // Sends `message`; `reply` gets the raw answer (empty when nobody handled
  // it). A message the codec cannot encode is not sent: "Unable to encode
  // message on channel " + name goes to standard error and `reply` gets an
  // empty answer.
  void Send(const T& message, BinaryReply reply) {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    std::unique_ptr<std::vector<uint8_t>> bytes = codec_->EncodeMessage(message);
    if (!bytes) {
      std::cerr << "Unable to encode message on channel " << name_ << std::endl;
      if (reply) reply(nullptr, 0);
      return;
    }
    messenger_->Send(name_, bytes->data(), bytes->size(), std::move(reply));
  }

  // Installs `handler` for messages on this channel (null removes it).
  void SetMessageHandler(const MessageHandler<T>& handler) const {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const std::string name = name_;
    const MessageCodec<T>* codec = codec_;
    messenger_->SetMessageHandler(
        name_, [handler, name, codec](const uint8_t* message, size_t message_size,
                                      const BinaryReply& binary_reply) {
          BinaryReply reply = internal::ReplyOnce(binary_reply);
          std::unique_ptr<T> value = codec->DecodeMessage(message, message_size);
          if (!value) {
            std::cerr << "Unable to decode message on channel " << name << std::endl;
            reply(nullptr, 0);
            return;
          }
          handler(*value, [reply, name, codec](const T& answer) {
            std::unique_ptr<std::vector<uint8_t>> bytes = codec->EncodeMessage(answer);
            if (!bytes) {
              std::cerr << "Unable to encode reply on channel " << name << std::endl;
              reply(nullptr, 0);
              return;
            }
            reply(bytes->data(), bytes->size());
          });
        });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MessageCodec<T>* codec_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter

#endif  // FLUTTER_BASIC_MESSAGE_CHANNEL_H_
