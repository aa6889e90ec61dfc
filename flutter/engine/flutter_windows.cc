// The C interface of flutter_windows.dll over the engine's classes. No
// exception leaves these functions.

#include "flutter/flutter_windows.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "flutter/engine/dpi.h"
#include "flutter/engine/engine.h"
#include "flutter/engine/messenger.h"
#include "flutter/engine/standin_messages.h"
#include "flutter/engine/view.h"

// What the host holds as one handle: an engine and the view it draws into, both owned. The engine
// keeps only a borrowed pointer to the view, so the order of teardown matters.
struct FlutterDesktopViewController {
  std::unique_ptr<FlutterDesktopEngine> engine;
  std::unique_ptr<FlutterDesktopView> view;

  ~FlutterDesktopViewController() {
    // Plugins go while the view still exists; then the view, then the engine.
    if (engine) {
      // Destruction handlers run in here and may still ask their registrar for the view, so the
      // engine's view pointer stays set until this returns.
      engine->Shutdown();
      // Cleared before the view is deleted, so that the engine is not left with a dangling pointer
      // while it is destroyed itself.
      engine->set_view(nullptr);
    }
    view.reset();
    engine.reset();
  }
};

namespace {

// Runs `body`, turning an escaping exception into `failure`.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) {
  // The failure value is returned only when something was thrown; a body that reports failure
  // itself has its own result passed on.
  try {
    return body();
  } catch (...) {
    std::fprintf(stderr, "flutter engine: internal error\n");
    return failure;
  }
}

// The form for bodies without a result: the caller learns of a failure only from standard error.
template <typename Body>
void Guarded(Body body) {
  try {
    body();
  } catch (...) {
    std::fprintf(stderr, "flutter engine: internal error\n");
  }
}

}  // namespace

extern "C" {

FlutterDesktopEngineRef FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* properties) {
  if (!properties) return nullptr;
  // The result type is spelled out because nullptr alone would deduce std::nullptr_t, which cannot
  // carry the new engine.
  return Guarded<FlutterDesktopEngineRef>(nullptr, [&] {
    return new FlutterDesktopEngine(*properties);
  });
}

// For engines that no view controller owns; a controller deletes its engine itself, and a second
// delete would be undefined. The result tells only whether there was an engine to delete.
bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  if (!engine) return false;
  Guarded([&] { delete engine; });
  return true;
}

bool FlutterDesktopEngineRun(FlutterDesktopEngineRef engine, const char* entry_point) {
  if (!engine) return false;
  return Guarded(false, [&] { return engine->Run(entry_point); });
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  if (!engine) {
    // A null engine gets the same message as a stopped one, which GetRegistrar reports itself.
    std::fprintf(stderr,
                 "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");
    std::fflush(stderr);
    return nullptr;
  }
  return Guarded<FlutterDesktopPluginRegistrarRef>(nullptr,
                                                   [&] { return engine->GetRegistrar(plugin_name); });
}

// The pointer is borrowed from the engine; a caller that keeps it longer must take a reference
// with FlutterDesktopMessengerAddRef.
FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  return engine ? engine->messenger() : nullptr;
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  if (engine) Guarded([&] { engine->ReloadSystemFonts(); });
}

void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                              void (*callback)(void* user_data), void* user_data) {
  if (engine) engine->SetNextFrameCallback(callback, user_data);
}

// Takes over `engine` and returns a controller only when engine and view are both ready. The host
// must not destroy the engine itself afterwards, not even when null comes back from a failed start
// or a failed view.
FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                   FlutterDesktopEngineRef engine) {
  if (!engine) return nullptr;
  return Guarded<FlutterDesktopViewControllerRef>(nullptr, [&]() -> FlutterDesktopViewControllerRef {
    auto controller = std::make_unique<FlutterDesktopViewController>();
    controller->engine.reset(engine);  // owned from here on, also on failure
    // An engine the host has already started is used as it is; otherwise it starts here, and the
    // null keeps the entry point from its properties.
    if (!engine->running() && !engine->Run(nullptr)) return nullptr;
    controller->view = FlutterDesktopView::Create(width, height, engine);
    if (!controller->view) return nullptr;
    // Set only once the view exists, so the engine is headless until then.
    engine->set_view(controller->view.get());
    // Until this release, each early return deletes the controller, and with it the engine and any
    // view.
    return controller.release();
  });
}

// Null is accepted, as deleting a null pointer does nothing.
void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  Guarded([&] { delete controller; });
}

FlutterDesktopEngineRef FlutterDesktopViewControllerGetEngine(
    FlutterDesktopViewControllerRef controller) {
  return controller ? controller->engine.get() : nullptr;
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef controller) {
  return controller ? controller->view.get() : nullptr;
}

void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
  if (controller && controller->view) controller->view->ScheduleFrame();
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(FlutterDesktopViewControllerRef controller,
                                                          HWND hwnd, UINT message, WPARAM wparam,
                                                          LPARAM lparam, LRESULT* result) {
  if (!controller || !result) return false;
  // Windows gives the same number for the same name throughout a session, so one registration,
  // made on the first call, serves the whole process.
  static const UINT consumed = RegisterWindowMessageW(flutter_standin::kConsumedMessageName);
  // Registration returns 0 on failure, and 0 is also the number of WM_NULL; without the first
  // test, a failed registration would claim each WM_NULL. `*result` is written only when the
  // message is consumed.
  if (consumed != 0 && message == consumed) {
    *result = flutter_standin::kConsumedMessageResult;
    return true;
  }
  return false;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) { return view ? view->window() : nullptr; }

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  return flutter_standin::MonitorDpi(monitor);
}

void FlutterDesktopResyncOutputStreams(void) {
  Guarded([] {
    // The engine writes through the C runtime's stdout and stderr, which the
    // host shares and re-opens; this module's own C++ streams are made to
    // follow them again.
    std::fflush(stdout);
    std::fflush(stderr);
    std::ios::sync_with_stdio(true);
    // A stream that has failed drops its output until its error state is cleared, so following the
    // re-opened handles would not be enough.
    std::cout.clear();
    std::cerr.clear();
  });
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar && registrar->engine ? registrar->engine->messenger() : nullptr;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar) {
  // Null for a headless engine too, so plugins must be ready for having no view.
  return registrar && registrar->engine ? registrar->engine->view() : nullptr;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    void (*callback)(FlutterDesktopPluginRegistrarRef registrar)) {
  // One handler per registrar: a later call replaces the earlier one, and null removes it. The
  // engine calls it during Shutdown.
  if (registrar) registrar->destruction_handler = callback;
}

// A send without a reply is the general send with a null callback, for which the engine posts no
// task.
bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  return FlutterDesktopMessengerSendWithReply(messenger, channel, message, message_size, nullptr,
                                              nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger, const char* channel,
                                          const uint8_t* message, size_t message_size,
                                          FlutterDesktopBinaryReply reply, void* user_data) {
  if (!messenger) return false;
  return Guarded(false, [&] {
    FlutterDesktopEngine* engine = messenger->engine();
    // Only the size travels on, and a null message counts as 0 bytes whatever size was given. The
    // result is false when the messenger has no engine, the engine is stopped or the channel is
    // null.
    return engine && engine->ReceiveFromHost(channel, message ? message_size : 0, reply, user_data);
  });
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  // Without a handle there is nothing to answer, so the call is dropped silently.
  if (!messenger || !handle) return;
  Guarded([&] { messenger->SendResponse(handle, data, data_length); });
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  if (!messenger || !channel) return;
  Guarded([&] { messenger->SetCallback(channel, callback, user_data); });
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  if (messenger) messenger->AddRef();
  // The same pointer comes back, so a caller can take the reference and store it in one
  // expression.
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  if (messenger) messenger->Release();
}

// The lock is held across the two calls by the caller's design, which the
// thread-safety analysis cannot follow through a C API.
FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger)
    NO_THREAD_SAFETY_ANALYSIS {
  // Each Lock needs its own Unlock on the same thread; a null messenger takes no lock in either
  // call.
  if (messenger) messenger->Lock();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger)
    NO_THREAD_SAFETY_ANALYSIS {
  if (messenger) messenger->Unlock();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  return messenger && messenger->IsAvailable();
}

}  // extern "C"
