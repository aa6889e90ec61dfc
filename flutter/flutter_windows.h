// C interface of the Flutter engine library flutter_windows.dll.
//
// This is the only boundary between a host or plugin module and the engine. It
// is plain C: opaque handle types, no C++ types, no exceptions. Every function
// must be called on the platform thread (the thread that runs the host's
// message loop) unless its comment says otherwise. Ownership is written next to
// each function.
//
// In this repository the engine library is a stand-in (flutter/engine/); the
// client wrapper (namespace flutter) is built on top of this header.

#ifndef FLUTTER_FLUTTER_WINDOWS_H_
#define FLUTTER_FLUTTER_WINDOWS_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#ifdef FLUTTER_ENGINE_IMPLEMENTATION
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Handles. All are opaque.

typedef struct FlutterDesktopEngine* FlutterDesktopEngineRef;
typedef struct FlutterDesktopViewController* FlutterDesktopViewControllerRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;
// Identifies one incoming message that expects a response. Valid until the
// response is sent (FlutterDesktopMessengerSendResponse), exactly once.
typedef struct FlutterDesktopMessageResponseHandle FlutterDesktopMessageResponseHandle;

// ---------------------------------------------------------------------------
// Engine.

typedef struct {
  // Paths are UTF-16; a relative path is taken from the directory of the
  // executable. All three must exist for a view to be created.
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  const wchar_t* aot_library_path;
  // Dart entry point; null or empty for the default one.
  const char* dart_entrypoint;
  // UTF-8 arguments passed to the Dart entry point; the strings are copied.
  int dart_entrypoint_argc;
  const char** dart_entrypoint_argv;
} FlutterDesktopEngineProperties;

// Creates an engine that is not yet running. The caller owns the result and
// frees it with FlutterDesktopEngineDestroy, unless a view controller takes it
// over. Returns null when `properties` is null.
FLUTTER_EXPORT FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties);

// Shuts the engine down if it runs (dropping every plugin registrar, whose
// destruction handlers run, and making its messenger unavailable) and frees it.
// Returns false when `engine` is null.
FLUTTER_EXPORT bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);

// Starts the engine headless. `entry_point` may be null. Returns false when
// the project's files are missing or the engine already runs.
FLUTTER_EXPORT bool FlutterDesktopEngineRun(FlutterDesktopEngineRef engine,
                                            const char* entry_point);

// The registrar of `plugin_name`, created on first request; the same handle for
// the same name while the engine runs. Owned by the engine. Without a running
// engine, writes "Cannot get plugin registrar on an engine that isn't running;
// call Run first." to standard error and returns null.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name);

// The engine's messenger. Owned by the engine; use
// FlutterDesktopMessengerAddRef to keep it past the engine's life.
FLUTTER_EXPORT FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(
    FlutterDesktopEngineRef engine);

// Makes the engine read the installed system fonts again.
FLUTTER_EXPORT void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine);

// `callback` runs once, on the platform thread, after the next frame has been
// presented. A later call replaces a callback that has not run yet.
FLUTTER_EXPORT void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                                             void (*callback)(void* user_data),
                                                             void* user_data);

// ---------------------------------------------------------------------------
// View controller and view.

// Runs `engine` (if it does not run yet) and creates a view of `width` x
// `height` physical pixels for it. Takes ownership of `engine` in every case:
// on failure (the project's assets directory, ICU data file or AOT library is
// missing, or the view's window cannot be created) the engine is destroyed and
// null is returned.
FLUTTER_EXPORT FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(
    int width, int height, FlutterDesktopEngineRef engine);

// Destroys the view and shuts down and frees the engine. Null is ignored.
FLUTTER_EXPORT void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller);

// The controller's engine and view; owned by the controller.
FLUTTER_EXPORT FlutterDesktopEngineRef FlutterDesktopViewControllerGetEngine(
    FlutterDesktopViewControllerRef controller);
FLUTTER_EXPORT FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller);

// Schedules a frame even when one has already been presented.
FLUTTER_EXPORT void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller);

// Offers a message of the top-level window to the engine first. Returns true
// and sets `*result` when the engine consumed the message.
FLUTTER_EXPORT bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result);

// The view's child window. Owned by the view.
FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// ---------------------------------------------------------------------------
// Process-wide helpers.

// The DPI of `monitor` as the system reports it; 96 (scale 1.0) when it
// cannot be had. Any thread.
FLUTTER_EXPORT UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);

// Makes the engine's own output follow standard streams that the host has
// re-opened (for example after allocating a console).
FLUTTER_EXPORT void FlutterDesktopResyncOutputStreams(void);

// ---------------------------------------------------------------------------
// Plugin registrar.

// The engine's messenger, as seen by plugins. Owned by the engine.
FLUTTER_EXPORT FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar);

// The view the registrar's engine draws into, or null (headless engine).
FLUTTER_EXPORT FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar);

// `callback` runs when the engine drops the registrar (at engine shutdown);
// the handle is invalid once it returns. One handler per registrar; a later
// call replaces it.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    void (*callback)(FlutterDesktopPluginRegistrarRef registrar));

// ---------------------------------------------------------------------------
// Binary messenger.

typedef struct {
  size_t struct_size;  // sizeof(FlutterDesktopMessage)
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  // Pass to FlutterDesktopMessengerSendResponse exactly once.
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

// Handler for incoming messages on one channel; runs on the platform thread.
typedef void (*FlutterDesktopMessageCallback)(FlutterDesktopMessengerRef messenger,
                                              const FlutterDesktopMessage* message,
                                              void* user_data);

// Receives the reply to a message sent with FlutterDesktopMessengerSendWithReply;
// `data` is null and `size` 0 for an empty reply or when no handler was set.
typedef void (*FlutterDesktopBinaryReply)(const uint8_t* data, size_t size, void* user_data);

// Sends a message to the Dart side without expecting a reply.
FLUTTER_EXPORT bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                                const char* channel, const uint8_t* message,
                                                size_t message_size);

FLUTTER_EXPORT bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                                         const char* channel,
                                                         const uint8_t* message,
                                                         size_t message_size,
                                                         FlutterDesktopBinaryReply reply,
                                                         void* user_data);

// Answers an incoming message. The bytes are copied. A second response to the
// same handle, or a response after the engine shut down, is dropped.
FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data, size_t data_length);

// Sets (or, with a null callback, removes) the handler of `channel`.
FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                                       const char* channel,
                                                       FlutterDesktopMessageCallback callback,
                                                       void* user_data);

// The messenger outlives its engine while references are held, so that a
// reply sent late can be checked and dropped instead of reaching a dead
// engine. Any thread.
FLUTTER_EXPORT FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger);
FLUTTER_EXPORT void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger);
// Lock/unlock the messenger; while locked, the engine cannot shut down. Any thread.
FLUTTER_EXPORT FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger);
FLUTTER_EXPORT void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger);
// False once the engine has shut down. Call with the messenger locked.
FLUTTER_EXPORT bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // FLUTTER_FLUTTER_WINDOWS_H_
