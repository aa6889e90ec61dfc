/*
 * Runs a list of start-up functions in one synchronous pass and mirrors the outcome in a single
 * future slot. Both Initialize overloads check their arguments and hand over to RunInitializers,
 * which allocates the future, copies the list into Data and completes the future only after the
 * last function succeeded. The handle kept in Data marks that a run has begun, so a second pass
 * does not start, whether the first one completed or stopped.
 */
#include "nimbus/app/module_initializer.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/runtime/log.h"

namespace nimbus {

struct ModuleInitializer::Data {
  ~Data() {
    // The functions go first, then the initialisation handle, then (as the
    // member declared first) the future API.
    init_fns.clear();
    init_handle = FutureHandle();
  }

  // One function slot: the initialisation.
  ReferenceCountedFutureImpl future_impl{1};
  FutureHandle init_handle;
  App* app = nullptr;
  void* context = nullptr;
  // A copy, so the caller's array need not outlive the call.
  std::vector<InitializerFn> init_fns;
  // Stays at the function that stopped the sequence; equals the size of init_fns after full
  // success.
  size_t init_index = 0;
};

namespace {
// Index of the one slot that future_impl is created with.
constexpr int kInitializeFunction = 0;
}  // namespace

ModuleInitializer::ModuleInitializer() : data_(new Data) {}

ModuleInitializer::~ModuleInitializer() = default;

Future ModuleInitializer::Initialize(App* app, void* context, InitializerFn init_fn) {
  if (app == nullptr) LogAssert("app != nullptr");
  if (init_fn == nullptr) {
    LogAssert("init_fn != nullptr");
    return LastInitializeResult();
  }
  return RunInitializers(app, context, &init_fn, 1);
}

Future ModuleInitializer::Initialize(App* app, void* context, const InitializerFn* init_fns,
                                     size_t count) {
  if (app == nullptr) LogAssert("app != nullptr");
  if (init_fns == nullptr) {
    LogAssert("init_fns != nullptr");
    return LastInitializeResult();
  }
  return RunInitializers(app, context, init_fns, count);
}

Future ModuleInitializer::RunInitializers(App* app, void* context,
                                          const InitializerFn* init_fns, size_t count) {
  ReferenceCountedFutureImpl& futures = data_->future_impl;
  // An earlier call's future stays alive in the function slot: the
  // functions have run (or stopped) already.
  if (futures.FindBacking(data_->init_handle.id()) != nullptr) return LastInitializeResult();

  // Allocated before the first function runs, so that a function which calls LastInitializeResult
  // gets the pending future.
  data_->init_handle = futures.Allocate(kInitializeFunction);
  data_->app = app;
  data_->init_index = 0;
  data_->init_fns.assign(init_fns, init_fns + count);
  data_->context = context;

  while (data_->init_index < data_->init_fns.size()) {
    const InitializerFn init_fn = data_->init_fns[data_->init_index];
    if (init_fn == nullptr) return LastInitializeResult();
    const InitResult init_result = init_fn(app, context);
    if (init_result == kInitResultSuccess) {
      ++data_->init_index;
      continue;
    }
    // Only this answer is asserted; other failures just leave the future pending.
    if (init_result == kInitResultFailedMissingDependency) {
      LogAssert("init_result != kInitResultFailedMissingDependency");
    }
    // The future stays pending; nothing resumes the sequence.
    return LastInitializeResult();
  }
  // Reached at once when count is 0, since the loop then has nothing to run.
  futures.Complete(data_->init_handle, 0, "");
  return LastInitializeResult();
}

Future ModuleInitializer::LastInitializeResult() {
  return data_->future_impl.LastResult(kInitializeFunction);
}

std::string MakeApiIdentifier(const char* prefix, const void* object) {
  static std::atomic<int> counter{0};
  const int number = counter.fetch_add(1);
  const char* text = prefix != nullptr ? prefix : "";
  const unsigned long long address =
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object));
  // The first pass only measures: prefix "module" with counter 0 gives 6 + 2 + 16 + 1 + 1 = 26
  // characters. The buffer gets one more for the terminator that snprintf writes, and resize cuts
  // it off again.
  const int size = std::snprintf(nullptr, 0, "%s0x%016llx_%d", text, address, number);
  if (size <= 0) return std::string();
  std::string identifier(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(&identifier[0], identifier.size(), "%s0x%016llx_%d", text, address, number);
  identifier.resize(static_cast<size_t>(size));
  return identifier;
}

}  // namespace nimbus
