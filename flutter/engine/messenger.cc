/*
 * Passes messages from the Dart side to the host's handlers and carries the answers back.
 * DeliverToHost files the response callback under a fresh id and calls the handler with that id as
 * its handle; SendResponse takes the callback out again and posts it to the engine's task runner.
 * The lock guards the engine pointer, handlers and pending callbacks, and DetachEngine clears all
 * three, after which deliveries and responses are dropped.
 */
#include "flutter/engine/messenger.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "flutter/engine/engine.h"
#include "flutter/engine/task_runner.h"

namespace {

// Response handles carry the id of the expected response, never a pointer:
// ids are not reused, so a stale or repeated handle cannot reach a later
// message, and the handle is never dereferenced.
const FlutterDesktopMessageResponseHandle* HandleFromId(uint64_t id) {
  return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(static_cast<uintptr_t>(id));
}

// A null handle gives 0, which matches no pending entry because ids start at 1.
uint64_t IdFromHandle(const FlutterDesktopMessageResponseHandle* handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

FlutterDesktopMessenger::FlutterDesktopMessenger(FlutterDesktopEngine* engine) : engine_(engine) {}

void FlutterDesktopMessenger::AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }

void FlutterDesktopMessenger::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Acquire-release ordering makes other threads' earlier writes visible before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool FlutterDesktopMessenger::IsAvailable() {
  // The answer can be outdated once the lock is released; a caller that needs it to hold must keep
  // Lock() around the check and the use.
  ScopedLock lock(mutex_);
  return engine_ != nullptr;
}

FlutterDesktopEngine* FlutterDesktopMessenger::engine() {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  ScopedLock lock(mutex_);
  return engine_;
}

void FlutterDesktopMessenger::DetachEngine() {
  std::map<uint64_t, ResponseCallback> dropped;
  {
    ScopedLock lock(mutex_);
    engine_ = nullptr;
    handlers_.clear();
    dropped.swap(pending_);
  }
  // `dropped` is destroyed here, outside the lock.
}

void FlutterDesktopMessenger::SetCallback(const std::string& channel,
                                          FlutterDesktopMessageCallback callback,
                                          void* user_data) {
  ScopedLock lock(mutex_);
  if (!engine_) return;
  if (callback) {
    handlers_[channel] = Handler{callback, user_data};
  } else {
    handlers_.erase(channel);
  }
}

uint64_t FlutterDesktopMessenger::DeliverToHost(const std::string& channel,
                                                const std::vector<uint8_t>& message,
                                                ResponseCallback on_response) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  Handler handler;
  uint64_t id = 0;
  {
    ScopedLock lock(mutex_);
    if (!engine_) return 0;
    const auto found = handlers_.find(channel);
    if (found == handlers_.end()) return 0;
    handler = found->second;
    // The entry must exist before the handler is called, since the handler may respond before it
    // returns.
    id = next_response_id_++;
    pending_.emplace(id, std::move(on_response));
  }
  FlutterDesktopMessage delivered = {};
  delivered.struct_size = sizeof(delivered);
  // The channel and message pointers borrow the caller's arguments, so the handler must copy what
  // it needs later.
  delivered.channel = channel.c_str();
  delivered.message = message.empty() ? nullptr : message.data();
  delivered.message_size = message.size();
  delivered.response_handle = HandleFromId(id);
  // The handler is the host's; the lock is not held so that it may respond
  // from any thread, or set handlers, while it runs.
  try {
    handler.callback(this, &delivered, handler.user_data);
  } catch (...) {
    std::fprintf(stderr, "flutter engine: the handler of channel %s failed\n", channel.c_str());
  }
  // After an exception the id is still pending, so a response can still arrive or the caller can
  // abandon it.
  return id;
}

void FlutterDesktopMessenger::Abandon(uint64_t response_id) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Declared before the lock so that it is destroyed after the lock is released.
  ResponseCallback dropped;
  ScopedLock lock(mutex_);
  const auto found = pending_.find(response_id);
  if (found == pending_.end()) return;
  dropped = std::move(found->second);
  pending_.erase(found);
}

void FlutterDesktopMessenger::SendResponse(const FlutterDesktopMessageResponseHandle* handle,
                                           const uint8_t* data, size_t size) {
  ScopedLock lock(mutex_);
  if (!engine_ || !engine_->task_runner()) return;
  const auto found = pending_.find(IdFromHandle(handle));
  if (found == pending_.end()) return;
  ResponseCallback callback = std::move(found->second);
  pending_.erase(found);
  std::vector<uint8_t> response;
  // Copied because the task runs after this call, when the host's buffer may be gone.
  if (data && size > 0) response.assign(data, data + size);
  engine_->task_runner()->PostTask(
      [callback = std::move(callback), response = std::move(response)]() mutable {
        callback(std::move(response));
      });
}
