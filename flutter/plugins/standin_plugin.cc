// A stand-in for one of the separately shipped plugin libraries that the host
// links at load time. The build compiles this file once per row of the plugin
// table (plugin_table.cmake), with:
//   KINLY_STANDIN_REGISTRAR_NAME  the registrar name, a string literal;
//   KINLY_STANDIN_FUNCTION        the exported registration function's name.
//
// Registration is made observable in two ways:
//   - the entry "<registrar name>@<registrar handle in hex>" is appended to the
//     process-wide registration record (registration_record.h), so a test in
//     the same process sees which stand-ins were registered, in which order and
//     with which handle;
//   - a message channel "kinly.standin/<registrar name>" answers every message
//     with the standard-codec list [registrar name, position], where position is
//     the 1-based number of stand-in registrations in the process so far, so a
//     script driving the host from the Dart side sees the same.
// The library exports the registration function and nothing else.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "flutter/flutter_windows.h"
#include "flutter/plugins/registration_record.h"

#if !defined(KINLY_STANDIN_REGISTRAR_NAME) || !defined(KINLY_STANDIN_FUNCTION)
#error "Build this file through the plugin table, which defines the plugin's names."
#endif

namespace {

constexpr char kRegistrarName[] = KINLY_STANDIN_REGISTRAR_NAME;
constexpr char kChannelPrefix[] = "kinly.standin/";

// Standard message codec type bytes.
constexpr uint8_t kTypeInt32 = 3;
constexpr uint8_t kTypeString = 7;
constexpr uint8_t kTypeList = 12;

// Answers any message with [registrar name, position] in the standard codec.
void HandlePing(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                void* user_data) {
  const auto position = static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data));
  const size_t name_length = sizeof(kRegistrarName) - 1;
  static_assert(sizeof(kRegistrarName) - 1 < 254, "name needs a one-byte size");
  std::basic_string<uint8_t> reply;
  reply.push_back(kTypeList);
  reply.push_back(2);
  reply.push_back(kTypeString);
  reply.push_back(static_cast<uint8_t>(name_length));
  reply.append(reinterpret_cast<const uint8_t*>(kRegistrarName), name_length);
  reply.push_back(kTypeInt32);
  for (int shift = 0; shift < 32; shift += 8) {
    reply.push_back(static_cast<uint8_t>((static_cast<uint32_t>(position) >> shift) & 0xff));
  }
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, reply.data(),
                                      reply.size());
}

}  // namespace

extern "C" __declspec(dllexport) void KINLY_STANDIN_FUNCTION(
    FlutterDesktopPluginRegistrarRef registrar) {
  const int position = flutter_standin::AppendRegistration(kRegistrarName, registrar);
  if (registrar == nullptr) return;
  FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
  if (messenger == nullptr) return;
  const std::string channel = std::string(kChannelPrefix) + kRegistrarName;
  FlutterDesktopMessengerSetCallback(messenger, channel.c_str(), HandlePing,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(position)));
}
