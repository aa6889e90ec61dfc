// The engine's binary messenger (FlutterDesktopMessenger).
//
// It holds the host's handler per channel and the messages from the Dart side
// that still wait for their response. It is reference counted so that it can
// outlive its engine: once the engine has shut down it is unavailable, every
// send fails and every response is dropped. Its lock is recursive, so the
// platform thread may hold it while calling back into the messenger. The
// operations marked "Platform thread" check that they run on the thread that
// made the messenger (see base/thread_checker.h).

#ifndef FLUTTER_ENGINE_MESSENGER_H_
#define FLUTTER_ENGINE_MESSENGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/std_mutex.h"
#include "base/thread_checker.h"
#include "flutter/flutter_windows.h"

struct FlutterDesktopEngine;

struct FlutterDesktopMessenger {
 public:
  // What the Dart side gets back for a message: the response bytes.
  using ResponseCallback = std::function<void(std::vector<uint8_t> response)>;

  // Starts with one reference, the engine's.
  explicit FlutterDesktopMessenger(FlutterDesktopEngine* engine);

  FlutterDesktopMessenger(const FlutterDesktopMessenger&) = delete;
  FlutterDesktopMessenger& operator=(const FlutterDesktopMessenger&) = delete;

  // Reference counting; the last Release deletes the messenger. Any thread.
  void AddRef();
  void Release();

  // The messenger's lock. Any thread.
  void Lock() ACQUIRE(mutex_) { mutex_.Lock(); }
  void Unlock() RELEASE(mutex_) { mutex_.Unlock(); }

  // True until DetachEngine. Any thread (takes the lock).
  bool IsAvailable();

  // The engine, or null after shutdown. Platform thread.
  FlutterDesktopEngine* engine();

  // Called by the engine at shutdown: the messenger becomes unavailable, the
  // handlers are forgotten and responses still expected are dropped.
  void DetachEngine();

  // Sets, or with a null `callback` removes, the handler of `channel`.
  void SetCallback(const std::string& channel, FlutterDesktopMessageCallback callback,
                   void* user_data);

  // Delivers a message from the Dart side to the handler of `channel`.
  // Returns 0, and calls nothing, when no handler is set; otherwise the id of
  // the expected response. `on_response` runs later as a task on the platform
  // thread with the response bytes, at most once. Platform thread.
  uint64_t DeliverToHost(const std::string& channel, const std::vector<uint8_t>& message,
                         ResponseCallback on_response);

  // Forgets an expected response (the Dart side stopped waiting); a response
  // sent for it later is dropped. Platform thread.
  void Abandon(uint64_t response_id);

  // A response of the host. Dropped when the handle is unknown, already
  // answered or abandoned, or after shutdown. Any thread.
  void SendResponse(const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
                    size_t size);

 private:
  struct Handler {
    FlutterDesktopMessageCallback callback = nullptr;
    void* user_data = nullptr;
  };

  ~FlutterDesktopMessenger() = default;

  using ScopedLock = kinly::StdMutexLock<kinly::StdRecursiveMutex>;

  std::atomic<int> references_{1};
  kinly::StdRecursiveMutex mutex_;
  FlutterDesktopEngine* engine_ GUARDED_BY(mutex_);
  std::map<std::string, Handler> handlers_ GUARDED_BY(mutex_);
  std::map<uint64_t, ResponseCallback> pending_ GUARDED_BY(mutex_);
  uint64_t next_response_id_ GUARDED_BY(mutex_) = 1;
  kinly::ThreadChecker thread_checker_;
};

#endif  // FLUTTER_ENGINE_MESSENGER_H_
