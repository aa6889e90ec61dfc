#include "flutter/engine_binary_messenger.h"

#include <exception>
#include <iostream>
#include <map>
#include <utility>

#include "base/no_destructor.h"
#include "base/std_mutex.h"
#include "base/thread_annotations.h"

namespace flutter {

namespace {

// The response owed for one incoming message. Holds a messenger reference so
// that a late reply can still check whether the engine is alive.
class PendingResponse {
 public:
  PendingResponse(FlutterDesktopMessengerRef messenger,
                  const FlutterDesktopMessageResponseHandle* handle)
      : messenger_(FlutterDesktopMessengerAddRef(messenger)), handle_(handle) {}
  ~PendingResponse() { FlutterDesktopMessengerRelease(messenger_); }
  PendingResponse(const PendingResponse&) = delete;
  PendingResponse& operator=(const PendingResponse&) = delete;

  bool answered() const { return answered_; }

  // Sends the response once; later calls and calls after engine shutdown are
  // dropped.
  void Send(const uint8_t* data, size_t size) {
    if (answered_) return;
    answered_ = true;
    FlutterDesktopMessengerLock(messenger_);
    if (FlutterDesktopMessengerIsAvailable(messenger_)) {
      FlutterDesktopMessengerSendResponse(messenger_, handle_, data, size);
    }
    FlutterDesktopMessengerUnlock(messenger_);
  }

 private:
  FlutterDesktopMessengerRef messenger_;
  const FlutterDesktopMessageResponseHandle* handle_;
  bool answered_ = false;
};

// The engine keeps one callback per channel, the last one set; several
// messenger objects (the engine's own, one per registrar) may set callbacks on
// the same engine messenger. This records which object set each channel's
// callback, so that an object going away removes only callbacks that are
// still its own. An entry lives only as long as the object it names.
class ChannelOwners {
 public:
  static ChannelOwners& Get() {
    static kinly::NoDestructor<ChannelOwners> owners;
    return *owners;
  }

  void Set(FlutterDesktopMessengerRef messenger, const std::string& channel,
           const EngineBinaryMessenger* owner) {
    kinly::StdMutexLock lock(mutex_);
    owners_[{messenger, channel}] = owner;
  }

  void Clear(FlutterDesktopMessengerRef messenger, const std::string& channel) {
    kinly::StdMutexLock lock(mutex_);
    owners_.erase({messenger, channel});
  }

  // Forgets the entry and returns true when `owner` set the channel's callback
  // last.
  bool Release(FlutterDesktopMessengerRef messenger, const std::string& channel,
               const EngineBinaryMessenger* owner) {
    kinly::StdMutexLock lock(mutex_);
    auto it = owners_.find({messenger, channel});
    if (it == owners_.end() || it->second != owner) return false;
    owners_.erase(it);
    return true;
  }

 private:
  kinly::StdMutex mutex_;
  std::map<std::pair<FlutterDesktopMessengerRef, std::string>, const EngineBinaryMessenger*>
      owners_ GUARDED_BY(mutex_);
};

}  // namespace

EngineBinaryMessenger::EngineBinaryMessenger(FlutterDesktopMessengerRef messenger)
    : messenger_(messenger ? FlutterDesktopMessengerAddRef(messenger) : nullptr) {}

EngineBinaryMessenger::~EngineBinaryMessenger() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!messenger_) return;
  // The engine must not call into the slots freed with this object: remove
  // every callback this object set that no other object has replaced since
  // (a no-op once the engine shut down).
  for (const auto& [channel, slot] : slots_) {
    if (slot->handler && ChannelOwners::Get().Release(messenger_, channel, this)) {
      FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    }
  }
  FlutterDesktopMessengerRelease(messenger_);
}

void EngineBinaryMessenger::Send(const std::string& channel, const uint8_t* message,
                                 size_t message_size, BinaryReply reply) const {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!reply) {
    if (messenger_) FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
    return;
  }
  auto pending = std::make_unique<BinaryReply>(std::move(reply));
  if (messenger_ && FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message,
                                                         message_size, &OnReply, pending.get())) {
    // The engine calls OnReply, which frees it.
    pending.release();
    return;
  }
  (*pending)(nullptr, 0);
}

void EngineBinaryMessenger::SetMessageHandler(const std::string& channel,
                                              BinaryMessageHandler handler) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!messenger_) return;
  if (!handler) {
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    ChannelOwners::Get().Clear(messenger_, channel);
    auto it = slots_.find(channel);
    if (it != slots_.end()) it->second->handler = nullptr;
    return;
  }
  std::unique_ptr<Slot>& slot = slots_[channel];
  if (!slot) {
    slot = std::make_unique<Slot>();
    slot->channel = channel;
  }
  slot->handler = std::make_shared<const BinaryMessageHandler>(std::move(handler));
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), &OnMessage, slot.get());
  ChannelOwners::Get().Set(messenger_, channel, this);
}

void EngineBinaryMessenger::OnMessage(FlutterDesktopMessengerRef messenger,
                                      const FlutterDesktopMessage* message, void* user_data) {
  if (message == nullptr || user_data == nullptr) return;
  const Slot* slot = static_cast<const Slot*>(user_data);
  auto response = std::make_shared<PendingResponse>(messenger, message->response_handle);
  // Keeps the handler alive even if it replaces itself while running.
  std::shared_ptr<const BinaryMessageHandler> handler = slot->handler;
  const std::string channel = slot->channel;
  try {
    if (!handler) {
      response->Send(nullptr, 0);
      return;
    }
    BinaryReply reply = [response](const uint8_t* data, size_t size) { response->Send(data, size); };
    (*handler)(message->message, message->message_size, reply);
  } catch (const std::exception& e) {
    std::cerr << "Unhandled exception in message handler on channel " << channel << ": "
              << e.what() << std::endl;
    response->Send(nullptr, 0);
  } catch (...) {
    std::cerr << "Unhandled exception in message handler on channel " << channel << std::endl;
    response->Send(nullptr, 0);
  }
}

void EngineBinaryMessenger::OnReply(const uint8_t* data, size_t size, void* user_data) {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  if (!reply || !*reply) return;
  try {
    (*reply)(data, size);
  } catch (const std::exception& e) {
    std::cerr << "Unhandled exception in reply handler: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Unhandled exception in reply handler" << std::endl;
  }
}

}  // namespace flutter
