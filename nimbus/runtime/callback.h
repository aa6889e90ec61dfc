// The callback module: units of deferred work (`Callback`) and a process-wide
// queue on which any thread posts callbacks for a later dispatch.
//
// Dispatch has no thread of its own: queued callbacks run on whichever thread
// calls `DispatchCallbacks`, in the order they were queued, including those
// queued while the dispatch runs.
//
// The module is reference counted. `Initialize` takes a reference (the first
// creates the queue), `Terminate` gives one back (the last destroys the queue
// and deletes callbacks that never ran), and every queued callback holds one
// until it is dispatched or dropped.
//
// Ownership: a `Callback` passed in belongs to the module from then on; it is
// deleted after it runs, when it is removed, or when it is dropped.
//
// Threads: any thread may post, remove, terminate or dispatch. A callback
// runs with no module lock held, so it may post, remove or run blocking
// callbacks itself.
#ifndef NIMBUS_RUNTIME_CALLBACK_H_
#define NIMBUS_RUNTIME_CALLBACK_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace nimbus {

class Semaphore;

namespace callback {

// A unit of deferred work.
class Callback {
 public:
  virtual ~Callback();
  virtual void Run() = 0;
};

// Runs a callable without arguments or result.
class CallbackStdFunction : public Callback {
 public:
  explicit CallbackStdFunction(std::function<void()> function);
  ~CallbackStdFunction() override;
  void Run() override;

 private:
  std::function<void()> function_;
};

// Runs a wrapped callback for a thread that waits for it. Destroying it
// deletes the wrapped callback and then posts `semaphore` once, whether or
// not it ran, so the waiter resumes when the work is done or discarded.
class BlockingCallback : public Callback {
 public:
  // `callback` may be null; `semaphore` (not owned) must outlive this object.
  BlockingCallback(std::unique_ptr<Callback> callback, Semaphore* semaphore);
  ~BlockingCallback() override;
  void Run() override;

 private:
  std::unique_ptr<Callback> callback_;
  Semaphore* semaphore_;
};

// Names a queued callback. Handles are never reused, so a handle whose
// callback was already dispatched, removed or dropped names nothing.
using CallbackHandle = uint64_t;
constexpr CallbackHandle kNoCallbackHandle = 0;

// Takes a module reference; the first creates the queue.
void Initialize();

// True while the module holds at least one reference.
bool IsInitialized();

// Gives back one reference. With `flush_all`, also drops every queued
// callback without running it (deleting it) together with the reference it
// held. Logs the warning "Callback module already shut down" when the module
// holds no reference.
void Terminate(bool flush_all);

// Queues `callback` (taking a module reference for it) and returns its
// handle.
CallbackHandle AddCallback(std::unique_ptr<Callback> callback);

// On the thread that last dispatched, runs and deletes `callback` at once and
// returns `kNoCallbackHandle`; elsewhere queues it like `AddCallback`.
CallbackHandle RunOrAddCallback(std::unique_ptr<Callback> callback);

// Runs `callback` and returns when it has run or been dropped. On the thread
// that last dispatched it runs at once; elsewhere it is queued and the caller
// blocks until a dispatch runs it (or the module drops it).
void AddBlockingCallback(std::unique_ptr<Callback> callback);

class DispatchObserver;

// Deletes the callback named by `handle` without running it. After it
// returns, that callback neither runs nor is running, with one exception:
//
// - Queued, or already taken by a dispatcher that has not started it yet: it
//   is deleted at once and never runs.
// - Running on another thread: waits until it has finished and is deleted.
//   The caller must therefore hold nothing the callback waits for (a lock it
//   takes, or a callback that removes the caller's own running callback).
// - Running on the calling thread (a callback removing itself, or a callback
//   of a nested dispatch removing the one that dispatches): returns at once;
//   the running callback finishes and is then deleted by its dispatcher.
//
// A handle naming nothing is ignored. The removed callback's module reference
// is given back when a dispatch reaches its place in the queue.
void RemoveCallback(CallbackHandle handle);
// As above, telling `observer` (borrowed; may be null) when this removal
// starts to wait for a callback running on another thread.
void RemoveCallback(CallbackHandle handle, DispatchObserver* observer);

// Runs queued callbacks on the calling thread until the queue is empty, and
// records the caller as the dispatch thread. Does nothing while the module is
// not initialised.
void DispatchCallbacks();
// As above, telling `observer` (borrowed; may be null) of every callback this
// dispatch takes off the queue, before it starts it.
void DispatchCallbacks(DispatchObserver* observer);

// Sees a dispatch or a removal at the two points where they meet, so that a
// caller (a test) can hold one of them there and drive both orders with
// explicit signals. Only the dispatch or removal it is handed to calls it,
// on that call's thread.
class DispatchObserver {
 public:
  virtual ~DispatchObserver();
  // On a dispatching thread, after it took the entry off the queue and
  // released the queue lock, before it starts the callback.
  virtual void OnTaken(CallbackHandle handle);
  // On a removing thread, just before it waits for a callback that runs on
  // another thread.
  virtual void OnWaitForRunning(CallbackHandle handle);
};

}  // namespace callback
}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_CALLBACK_H_
