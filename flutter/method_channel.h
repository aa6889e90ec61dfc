// MethodChannel: a named channel of method calls, encoded with a MethodCodec,
// over a BinaryMessenger.
//
// An incoming message that is not a valid call is answered as not implemented
// (an empty reply) after "Unable to construct method call from message on
// channel " + name on standard error. The handler answers each call through
// its MethodResult exactly once; a second answer writes "Error: Response can
// be set only once. Ignoring duplicate response." to standard error and sends
// nothing. A result the codec cannot encode is answered with the error
// envelope ("encoding_error", "Unable to encode the result") after "Unable to
// encode result on channel " + name on standard error.
//
// Threads: use on the platform thread (checked in debug builds: a channel,
// and a result it hands out, belong to the thread that made them). The channel
// object may be destroyed while its handler stays installed; the codec must
// live as long as the handler (the standard codecs live forever).

#ifndef FLUTTER_METHOD_CHANNEL_H_
#define FLUTTER_METHOD_CHANNEL_H_

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_codec.h"
#include "flutter/method_result.h"
#include "flutter/reply_once.h"

namespace flutter {

// Handles one call; answers it through `result`, now or later.
template <typename T = EncodableValue>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

namespace internal {

// The result handed to a method call handler: encodes each answer into an
// envelope and sends it through the message's reply, at most once.
template <typename T>
class ReplyMethodResult : public MethodResult<T> {
 public:
  ReplyMethodResult(BinaryReply reply, const MethodCodec<T>* codec, std::string channel)
      : reply_(ReplyOnce(std::move(reply))), codec_(codec), channel_(std::move(channel)) {}

 protected:
  void SuccessInternal(const T* result) override {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    Send(codec_->EncodeSuccessEnvelope(result));
  }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const T* error_details) override {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    Send(codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
  }
  void NotImplementedInternal() override {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    reply_(nullptr, 0);
  }

 private:
  void Send(std::unique_ptr<std::vector<uint8_t>> envelope) {
    if (!envelope) {
      std::cerr << "Unable to encode result on channel " << channel_ << std::endl;
      envelope = codec_->EncodeErrorEnvelope("encoding_error", "Unable to encode the result");
    }
    if (envelope) {
      reply_(envelope->data(), envelope->size());
    } else {
      reply_(nullptr, 0);
    }
  }

  BinaryReply reply_;
  const MethodCodec<T>* codec_;
  std::string channel_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace internal

template <typename T = EncodableValue>
class MethodChannel {
 public:
  // `messenger` and `codec` are borrowed and must outlive the channel.
  MethodChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Calls `method` on the other side. `result`, when given, gets the answer:
  // Success or Error from the envelope, NotImplemented for an empty answer
  // (no handler there), and Error("invalid_envelope", ...) when the answer
  // cannot be decoded. Arguments the codec cannot encode are not sent: "Unable
  // to encode method call on channel " + name goes to standard error and
  // `result` gets Error("encoding_error", ...).
  void InvokeMethod(const std::string& method, std::unique_ptr<T> arguments,
                    std::unique_ptr<MethodResult<T>> result = nullptr) {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    MethodCall<T> call(method, std::move(arguments));
    std::unique_ptr<std::vector<uint8_t>> message = codec_->EncodeMethodCall(call);
    if (!message) {
      std::cerr << "Unable to encode method call on channel " << name_ << std::endl;
      if (result) result->Error("encoding_error", "Unable to encode the method call");
      return;
    }
    if (!result) {
      messenger_->Send(name_, message->data(), message->size(), nullptr);
      return;
    }
    // std::function needs a copyable callable, so the result travels in a
    // shared_ptr.
    std::shared_ptr<MethodResult<T>> shared_result(std::move(result));
    const MethodCodec<T>* codec = codec_;
    messenger_->Send(name_, message->data(), message->size(),
                     [shared_result, codec](const uint8_t* reply, size_t reply_size) {
                       if (reply_size == 0) {
                         shared_result->NotImplemented();
                       } else if (!codec->DecodeAndProcessResponseEnvelope(
                                      reply, reply_size, shared_result.get())) {
                         shared_result->Error("invalid_envelope",
                                              "Unable to decode the response envelope");
                       }
                     });
  }

  // Installs `handler` for calls on this channel (null removes it).
  void SetMethodCallHandler(MethodCallHandler<T> handler) const {
    KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const std::string name = name_;
    const MethodCodec<T>* codec = codec_;
    messenger_->SetMessageHandler(
        name_, [handler, name, codec](const uint8_t* message, size_t message_size,
                                      const BinaryReply& reply) {
          auto result = std::make_unique<internal::ReplyMethodResult<T>>(reply, codec, name);
          std::unique_ptr<MethodCall<T>> call = codec->DecodeMethodCall(message, message_size);
          if (!call) {
            std::cerr << "Unable to construct method call from message on channel " << name
                      << std::endl;
            result->NotImplemented();
            return;
          }
          handler(*call, std::move(result));
        });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace flutter

#endif  // FLUTTER_METHOD_CHANNEL_H_
