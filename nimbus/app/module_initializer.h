// `ModuleInitializer`: runs a module's initialisation functions for an app
// once and reports the outcome as a `Future`; `MakeApiIdentifier` names module
// API instances.
//
// The first `Initialize` call allocates a future, then calls the functions in
// order with the app and the context. When every function answers
// `kInitResultSuccess` the future completes with error 0 and an empty message.
// The first other answer stops the sequence and leaves the future pending for
// good (`kInitResultFailedMissingDependency` also raises the assertion
// "init_result != kInitResultFailedMissingDependency"). Every later call runs
// nothing and returns the same future.
//
// Thread safety: the future it hands out may be used from any thread, but one
// `ModuleInitializer` must not be driven from two threads at once.
#ifndef NIMBUS_APP_MODULE_INITIALIZER_H_
#define NIMBUS_APP_MODULE_INITIALIZER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "nimbus/app/app_initializer.h"
#include "nimbus/future/future.h"

namespace nimbus {

class App;

class ModuleInitializer {
 public:
  // One initialisation step of a module.
  typedef InitResult (*InitializerFn)(App* app, void* context);

  ModuleInitializer();
  // Releases the initialisation future and destroys the future API (futures
  // still held elsewhere become empty; see reference_counted_future_impl.h).
  virtual ~ModuleInitializer();

  ModuleInitializer(const ModuleInitializer&) = delete;
  ModuleInitializer& operator=(const ModuleInitializer&) = delete;

  // `Initialize(app, context, &init_fn, 1)`. A null `init_fn` raises the
  // assertion "init_fn != nullptr" and runs nothing.
  Future Initialize(App* app, void* context, InitializerFn init_fn);

  // Runs `init_fns[0..count)` as described above, unless an earlier call
  // already did; returns `LastInitializeResult()`. `app` and `context` are
  // passed through, not owned. A null `app` raises the assertion
  // "app != nullptr" (the functions still run, with null); a null `init_fns`
  // raises "init_fns != nullptr" and runs nothing. A null entry in the array
  // stops the sequence like a failure.
  Future Initialize(App* app, void* context, const InitializerFn* init_fns, size_t count);

  // The future of the initialisation (empty before the first `Initialize`).
  Future LastInitializeResult();

 private:
  struct Data;
  // The sequence itself, once the arguments were checked.
  Future RunInitializers(App* app, void* context, const InitializerFn* init_fns, size_t count);

  std::unique_ptr<Data> data_;
};

// Returns `prefix`, "0x", the address of `object` as 16 lowercase hexadecimal
// digits, "_" and a process-wide counter that starts at 0 and rises by one
// per call (format "%s0x%016llx_%d"). A null `prefix` counts as empty. Any
// thread may call it; each call gets its own counter value.
std::string MakeApiIdentifier(const char* prefix, const void* object);

}  // namespace nimbus

#endif  // NIMBUS_APP_MODULE_INITIALIZER_H_
