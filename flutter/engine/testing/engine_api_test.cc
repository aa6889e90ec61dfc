// The engine's C interface, in process: run state, registrars and their
// destruction, the messenger's life past its engine, frames and the
// next-frame callback.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "flutter/engine/standin_messages.h"
#include "flutter/flutter_windows.h"
#include "testing/message_pump.h"

namespace {

FlutterDesktopEngineProperties Properties(const wchar_t* data_directory = L"data") {
  static std::wstring assets, icu, aot;
  assets = std::wstring(data_directory) + L"\\flutter_assets";
  icu = std::wstring(data_directory) + L"\\icudtl.dat";
  aot = std::wstring(data_directory) + L"\\app.so";
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = assets.c_str();
  properties.icu_data_path = icu.c_str();
  properties.aot_library_path = aot.c_str();
  return properties;
}

using kinly::test_support::PumpMessagesUntil;

TEST(EngineApiTest, RegistrarsNeedARunningEngine) {
  const FlutterDesktopEngineProperties properties = Properties();
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
  ASSERT_NE(engine, nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(FlutterDesktopEngineGetPluginRegistrar(engine, "A"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");

  ASSERT_TRUE(FlutterDesktopEngineRun(engine, nullptr));
  EXPECT_FALSE(FlutterDesktopEngineRun(engine, nullptr)) << "already running";
  FlutterDesktopPluginRegistrarRef a = FlutterDesktopEngineGetPluginRegistrar(engine, "A");
  ASSERT_NE(a, nullptr);
  // Registrars are kept by plugin name, so asking for "A" again yields the same handle while "B"
  // gets its own.
  EXPECT_EQ(FlutterDesktopEngineGetPluginRegistrar(engine, "A"), a);
  EXPECT_NE(FlutterDesktopEngineGetPluginRegistrar(engine, "B"), a);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetMessenger(a), FlutterDesktopEngineGetMessenger(engine));
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetView(a), nullptr) << "headless";
  EXPECT_TRUE(FlutterDesktopEngineDestroy(engine));
  EXPECT_FALSE(FlutterDesktopEngineDestroy(nullptr));
}

TEST(EngineApiTest, MissingProjectFilesStopTheEngineFromRunning) {
  const FlutterDesktopEngineProperties properties = Properties(L"no_such_data");
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
  // Missing files show up as a failed Run. The engine still belongs to the test after that and has
  // to be destroyed here, unlike the one handed to the controller below.
  EXPECT_FALSE(FlutterDesktopEngineRun(engine, nullptr));
  FlutterDesktopEngineDestroy(engine);
  // The controller takes the engine over and frees it on failure.
  EXPECT_EQ(FlutterDesktopViewControllerCreate(100, 100, FlutterDesktopEngineCreate(&properties)),
            nullptr);
  EXPECT_EQ(FlutterDesktopEngineCreate(nullptr), nullptr);
}

// A destruction handler gets just the registrar and no user data, so what it needs to reach is
// kept in globals. g_destroyed points at a local of the test that sets it, so it has to be cleared
// before that local goes away.
std::vector<std::string>* g_destroyed = nullptr;
FlutterDesktopMessengerRef g_messenger = nullptr;
FlutterDesktopPluginRegistrarRef g_first = nullptr;

// Tells registrars apart by handle value alone and notes whether the messenger was available at
// that moment, giving entries such as "second available".
void RecordDestroyed(FlutterDesktopPluginRegistrarRef registrar) {
  // The messenger still works while registrars are dropped.
  FlutterDesktopMessengerLock(g_messenger);
  const bool available = FlutterDesktopMessengerIsAvailable(g_messenger);
  FlutterDesktopMessengerUnlock(g_messenger);
  g_destroyed->push_back(std::string(registrar == g_first ? "first" : "second") +
                         (available ? " available" : " unavailable"));
}

void Ignore(FlutterDesktopMessengerRef, const FlutterDesktopMessage*, void*) {}

TEST(EngineApiTest, ShutdownDropsRegistrarsThenTheMessenger) {
  std::vector<std::string> destroyed;
  g_destroyed = &destroyed;
  const FlutterDesktopEngineProperties properties = Properties();
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
  ASSERT_TRUE(FlutterDesktopEngineRun(engine, nullptr));
  // This extra reference is what keeps the messenger valid after the engine is destroyed; the
  // Release at the end balances it.
  g_messenger = FlutterDesktopMessengerAddRef(FlutterDesktopEngineGetMessenger(engine));
  g_first = FlutterDesktopEngineGetPluginRegistrar(engine, "first");
  FlutterDesktopPluginRegistrarSetDestructionHandler(g_first, &RecordDestroyed);
  FlutterDesktopPluginRegistrarSetDestructionHandler(
      FlutterDesktopEngineGetPluginRegistrar(engine, "second"), &RecordDestroyed);
  FlutterDesktopMessengerSetCallback(g_messenger, "c", &Ignore, nullptr);
  EXPECT_TRUE(FlutterDesktopMessengerSend(g_messenger, "c", nullptr, 0));

  // The handlers run inside this call, on which the check right after it depends.
  FlutterDesktopEngineDestroy(engine);
  // Newest first, each while the messenger is still available.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"second available", "first available"}));

  // The messenger outlives the engine while referenced; everything on it is
  // now refused or dropped.
  FlutterDesktopMessengerLock(g_messenger);
  EXPECT_FALSE(FlutterDesktopMessengerIsAvailable(g_messenger));
  FlutterDesktopMessengerUnlock(g_messenger);
  EXPECT_FALSE(FlutterDesktopMessengerSend(g_messenger, "c", nullptr, 0));
  // Address 1 is no real handle, so the call must drop the response without looking behind the
  // pointer.
  const uint8_t byte = 1;
  FlutterDesktopMessengerSendResponse(
      g_messenger, reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(uintptr_t{1}),
      &byte, 1);
  FlutterDesktopMessengerSetCallback(g_messenger, "c", &Ignore, nullptr);
  FlutterDesktopMessengerRelease(g_messenger);
  g_messenger = nullptr;
  g_destroyed = nullptr;
}

// The starting values are ones an empty reply cannot produce: address 1 instead of null and 99
// instead of 0. If the callback left a field alone, the test would see it.
struct Reply {
  bool arrived = false;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  size_t size = 99;
};

// Keeps the pointer, not the bytes, which is enough for a test that compares it with null.
// user_data is a Reply on the test's stack, so the test has to wait for the reply before
// returning.
void OnReply(const uint8_t* data, size_t size, void* user_data) {
  auto* reply = static_cast<Reply*>(user_data);
  reply->arrived = true;
  reply->data = data;
  reply->size = size;
}

TEST(EngineApiTest, HostMessagesGetAnEmptyReplyLater) {
  const FlutterDesktopEngineProperties properties = Properties();
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
  FlutterDesktopMessengerRef messenger = FlutterDesktopEngineGetMessenger(engine);
  Reply reply;
  const uint8_t message[] = {1, 2, 3};
  EXPECT_FALSE(FlutterDesktopMessengerSendWithReply(messenger, "c", message, 3, &OnReply, &reply))
      << "not running";
  ASSERT_TRUE(FlutterDesktopEngineRun(engine, nullptr));
  ASSERT_TRUE(FlutterDesktopMessengerSendWithReply(messenger, "c", message, 3, &OnReply, &reply));
  EXPECT_FALSE(reply.arrived) << "a reply never arrives inside the send";
  ASSERT_TRUE(PumpMessagesUntil([&] { return reply.arrived; }));
  EXPECT_EQ(reply.data, nullptr);
  EXPECT_EQ(reply.size, 0u);
  FlutterDesktopEngineDestroy(engine);
}

// called ends the wait in the message loop, while calls would reveal a callback that ran more than
// once.
struct FrameWatch {
  bool called = false;
  int calls = 0;
};

void OnFrame(void* user_data) {
  auto* watch = static_cast<FrameWatch*>(user_data);
  watch->called = true;
  ++watch->calls;
}

TEST(EngineApiTest, NextFrameCallbackRunsOnceAfterEachRequestedFrame) {
  const FlutterDesktopEngineProperties properties = Properties();
  // The controller owns the engine from here, so the test destroys only the controller; the engine
  // pointer fetched from it is borrowed.
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(320, 200, FlutterDesktopEngineCreate(&properties));
  ASSERT_NE(controller, nullptr);
  FlutterDesktopEngineRef engine = FlutterDesktopViewControllerGetEngine(controller);
  HWND view = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(controller));
  ASSERT_TRUE(IsWindow(view));
  RECT client;
  GetClientRect(view, &client);
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 200);

  FrameWatch first;
  // The view's first frame is only a posted message at this point, so a callback set after
  // creation is still in time for it.
  FlutterDesktopEngineSetNextFrameCallback(engine, &OnFrame, &first);
  EXPECT_FALSE(first.called) << "the callback waits for a frame";
  ASSERT_TRUE(PumpMessagesUntil([&] { return first.called; }));

  // Once frames have been presented, a forced redraw still gives another one.
  FrameWatch second;
  FlutterDesktopEngineSetNextFrameCallback(engine, &OnFrame, &second);
  FlutterDesktopViewControllerForceRedraw(controller);
  ASSERT_TRUE(PumpMessagesUntil([&] { return second.called; }));
  // first.calls stays 1 although a second frame was presented, which shows that a callback is
  // dropped after it has run.
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);

  FlutterDesktopViewControllerDestroy(controller);
  EXPECT_FALSE(IsWindow(view));
}

TEST(EngineApiTest, ConsumesOnlyItsOwnTopLevelMessage) {
  const FlutterDesktopEngineProperties properties = Properties();
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(100, 100, FlutterDesktopEngineCreate(&properties));
  ASSERT_NE(controller, nullptr);
  // Windows returns the same number for the same registered name, so the test and the engine agree
  // on the message without sharing a number.
  const UINT consumed = RegisterWindowMessageW(flutter_standin::kConsumedMessageName);
  for (const UINT message : {UINT{WM_SIZE}, UINT{WM_FONTCHANGE}, UINT{WM_CLOSE}, consumed}) {
    // 7 is a marker: for a message that isn't consumed, result must come back untouched.
    LRESULT result = 7;
    const bool taken = FlutterDesktopViewControllerHandleTopLevelWindowProc(
        controller, nullptr, message, 0, 0, &result);
    EXPECT_EQ(taken, message == consumed) << message;
    EXPECT_EQ(result, taken ? flutter_standin::kConsumedMessageResult : 7) << message;
  }
  FlutterDesktopViewControllerDestroy(controller);
}

TEST(EngineApiTest, DpiFallsBackTo96WithoutAMonitor) {
  EXPECT_EQ(FlutterDesktopGetDpiForMonitor(nullptr), 96u);
}

struct ScriptedHost {
  bool done = false;
};

// Appends 0x77 to the message and answers from a second thread, so 01 02 comes back as 01 02 77.
// The bytes and the handle are copied out first, so the thread works on its own copies and not on
// the message struct.
void RespondFromAnotherThread(FlutterDesktopMessengerRef messenger,
                              const FlutterDesktopMessage* message, void*) {
  std::vector<uint8_t> bytes(message->message, message->message + message->message_size);
  bytes.push_back(0x77);
  const FlutterDesktopMessageResponseHandle* handle = message->response_handle;
  std::thread responder([messenger, handle, bytes] {
    // The lock is held from the check through the send, so the engine cannot shut down in between.
    FlutterDesktopMessengerLock(messenger);
    if (FlutterDesktopMessengerIsAvailable(messenger)) {
      FlutterDesktopMessengerSendResponse(messenger, handle, bytes.data(), bytes.size());
    }
    FlutterDesktopMessengerUnlock(messenger);
  });
  // The callback's thread blocks here until the response is sent. If the messenger's lock were
  // held around this callback, the responder would wait for it and the join would never return.
  responder.join();
}

void RecordDone(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                void* user_data) {
  static_cast<ScriptedHost*>(user_data)->done = true;
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, nullptr, 0);
}

// A name prefix for this process's files in the temporary folder.
std::wstring TempFileBase() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends the path with a backslash, so the name follows directly; the process id
  // keeps test runs going on at the same time apart.
  return std::wstring(temp) + L"kinly_engine_api_" + std::to_wstring(GetCurrentProcessId());
}

TEST(EngineApiTest, ScriptGetsResponsesSentFromOtherThreads) {
  const std::wstring base = TempFileBase();
  const std::wstring script_path = base + L"_script.txt";
  const std::wstring log_path = base + L"_log.txt";
  {
    std::FILE* script = _wfopen(script_path.c_str(), L"wb");
    ASSERT_NE(script, nullptr);
    // 0102 is the message in hex and - stands for an empty one. t/done comes second so that its
    // arrival tells the test that t/thread has been dealt with.
    std::fputs("send t/thread 0102\nsend t/done -\n", script);
    std::fclose(script);
  }
  // The variables are set before the controller exists and cleared after it is gone, so the script
  // applies to this engine and not to later tests in the process.
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", script_path.c_str());
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", log_path.c_str());

  const FlutterDesktopEngineProperties properties = Properties();
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(100, 100, FlutterDesktopEngineCreate(&properties));
  ASSERT_NE(controller, nullptr);
  // The script starts after the first frame, which needs the message loop.
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopEngineGetMessenger(FlutterDesktopViewControllerGetEngine(controller));
  ScriptedHost host;
  FlutterDesktopMessengerSetCallback(messenger, "t/thread", &RespondFromAnotherThread, nullptr);
  FlutterDesktopMessengerSetCallback(messenger, "t/done", &RecordDone, &host);
  ASSERT_TRUE(PumpMessagesUntil([&] { return host.done; }));
  FlutterDesktopViewControllerDestroy(controller);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", nullptr);

  // Only the first line is compared. With no newline in the log, find gives npos, npos + 1 wraps
  // to 0 and the comparison sees an empty string, so the test fails instead of matching part of a
  // line.
  std::string log;
  std::FILE* file = _wfopen(log_path.c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  char buffer[256];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) log.append(buffer, read);
  std::fclose(file);
  DeleteFileW(script_path.c_str());
  DeleteFileW(log_path.c_str());
  // The t/done line may or may not be written before the engine went away.
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "reply t/thread 010277\n");
}

// With no script opened there is no line to blame, so the error carries 0, whereas script lines
// count from 1.
TEST(EngineApiTest, UnreadableScriptIsReportedOnLineZero) {
  const std::wstring base = TempFileBase();
  const std::wstring log_path = base + L"_unreadable_log.txt";
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", (base + L"_no_such_script.txt").c_str());
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", log_path.c_str());
  const FlutterDesktopEngineProperties properties = Properties();
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(100, 100, FlutterDesktopEngineCreate(&properties));
  ASSERT_NE(controller, nullptr);
  // The script is looked at when the first frame is presented, before the
  // next-frame callback runs.
  FrameWatch frame;
  FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopViewControllerGetEngine(controller),
                                           &OnFrame, &frame);
  ASSERT_TRUE(PumpMessagesUntil([&] { return frame.called; }));
  FlutterDesktopViewControllerDestroy(controller);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_LOG", nullptr);

  std::FILE* file = _wfopen(log_path.c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  char buffer[256] = {};
  // Reads at most 255 bytes and builds the string from the count, so a second log line would also
  // fail the comparison.
  const size_t read = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  DeleteFileW(log_path.c_str());
  EXPECT_EQ(std::string(buffer, read), "error 0 cannot read the script\n");
}

}  // namespace
