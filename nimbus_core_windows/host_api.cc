/*
 * Connects the channels of the two host interfaces to their operations and builds the answers.
 * InstallHandlers binds one handler to each channel; when a message arrives, the handler checks
 * the arguments it needs and calls the operation with a function that turns the outcome into a
 * reply list. Guarded surrounds these steps, so a throw on the way becomes an answer too. Between
 * messages the handlers hold nothing but the borrowed `api` pointer and, for the setters, the
 * method to call.
 */
#include "nimbus_core_windows/host_api.h"

#include <exception>
#include <utility>

#include "flutter/basic_message_channel.h"
#include "flutter/standard_codec_serializer.h"
#include "nimbus_core_windows/channel_names.h"
#include "nimbus_core_windows/codec_serializer.h"
#include "nimbus_core_windows/handler_arguments.h"

namespace nimbus_core_windows {

namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;
using Channel = flutter::BasicMessageChannel<EncodableValue>;
using Reply = flutter::MessageReply<EncodableValue>;

// Answer for an exception that is not a std::exception and so has no text.
constexpr char kUnknownException[] = "Unknown exception";

// Sends [text, "Error", null]; if even that fails, the message stays unanswered
// rather than letting an exception into the embedding.
void SendFailure(const Reply& reply, const char* text) noexcept {
  // Building the list can itself throw, for instance when memory runs out, so it belongs inside
  // the try: an exception leaving a noexcept function ends the program.
  try {
    reply(WrapFailure(text));
  } catch (...) {
  }
}

// Runs `body`, the argument checks and the operation of one message, and
// answers whatever it throws with a failure text.
template <typename Body>
void Guarded(const Reply& reply, Body&& body) noexcept {
  try {
    // Only what is thrown while the body runs is caught here. A reply function that the operation
    // keeps and calls later runs outside this try.
    body();
  } catch (const std::exception& e) {
    // When the body had already replied before it threw, this is a second answer and the channel
    // drops it, so the Dart side keeps the first.
    SendFailure(reply, e.what());
  } catch (...) {
    SendFailure(reply, kUnknownException);
  }
}

// Reply functions for the operations: the answer of the operation becomes
// [result] or [code, message, details].
template <typename T>
ReplyWith<T> ReplyWithCustom(const Reply& reply) {
  // `reply` is captured by copy because the operation may keep this function until after the
  // handler has returned and its arguments are gone.
  return [reply](ErrorOr<T> output) {
    if (output.has_error()) {
      reply(WrapError(output.error()));
      return;
    }
    reply(EncodableValue(EncodableList{CustomEncodableValue(std::move(output).TakeValue())}));
  };
}

ReplyWith<EncodableList> ReplyWithList(const Reply& reply) {
  return [reply](ErrorOr<EncodableList> output) {
    if (output.has_error()) {
      reply(WrapError(output.error()));
      return;
    }
    // The inner EncodableValue makes the whole list one element of the answer: two apps give [[x,
    // y]] and no apps give [[]], never a flat list.
    reply(EncodableValue(EncodableList{EncodableValue(std::move(output).TakeValue())}));
  };
}

ReplyDone ReplyWithNull(const Reply& reply) {
  return [reply](std::optional<FlutterError> error) {
    // An empty optional means success and becomes a list holding one null, which differs from both
    // a bare null and an empty list.
    reply(error ? WrapError(*error) : EncodableValue(EncodableList{EncodableValue()}));
  };
}

// Sets the handler of one channel, or removes it when `handler` is empty.
void Install(flutter::BinaryMessenger* messenger, const char* name,
             const flutter::StandardMessageCodec& codec,
             flutter::MessageHandler<EncodableValue> handler) {
  // The channel object is a local that is gone on return; what stays is the handler registered
  // with the messenger. Later messages still go through `codec`, so it must live as long as that
  // handler.
  Channel channel(messenger, name, &codec);
  channel.SetMessageHandler(std::move(handler));
}

}  // namespace

EncodableValue WrapFailure(const std::string& text) {
  return EncodableValue(EncodableList{EncodableValue(text), EncodableValue("Error"),
                                      EncodableValue()});
}

// The details go out as they are, null included, so the list has three elements even when the
// error has only a code: FlutterError("c") gives ["c", "", null].
EncodableValue WrapError(const FlutterError& error) {
  return EncodableValue(EncodableList{EncodableValue(error.code()),
                                      EncodableValue(error.message()), error.details()});
}

const flutter::StandardMessageCodec& NimbusCoreHostApi::GetCodec() {
  return flutter::StandardMessageCodec::GetInstance(
      &NimbusCoreHostApiCodecSerializer::GetInstance());
}

void NimbusCoreHostApi::InstallHandlers(flutter::BinaryMessenger* messenger,
                                        NimbusCoreHostApi* api) {
  const flutter::StandardMessageCodec& codec = GetCodec();
  if (!api) {
    for (const char* name :
         {kInitializeAppChannel, kInitializeCoreChannel, kOptionsFromResourceChannel}) {
      Install(messenger, name, codec, nullptr);
    }
    return;
  }
  Install(messenger, kInitializeAppChannel, codec,
          [api](const EncodableValue& message, const Reply& reply) {
            Guarded(reply, [&] {
              HandlerArguments args(message);
              const std::string* app_name = args.String(0, kAppNameNull);
              const PigeonNimbusOptions* request = args.Options(1, kInitializeAppRequestNull);
              // One check after both reads is enough, since a failed read makes the following ones
              // return null and keeps its own text. For [null, null] the answer names app_name,
              // and for ["a"] it is "invalid vector subscript" from position 1. The pointers may
              // be dereferenced only past this point.
              if (!args.ok()) {
                reply(WrapFailure(args.failure()));
                return;
              }
              // Both references point into `message`, so an operation that answers later must copy
              // what it still needs.
              api->initializeApp(*app_name, *request,
                                 ReplyWithCustom<PigeonInitializeResponse>(reply));
            });
          });
  Install(messenger, kInitializeCoreChannel, codec,
          [api](const EncodableValue&, const Reply& reply) {
            Guarded(reply, [&] { api->initializeCore(ReplyWithList(reply)); });
          });
  Install(messenger, kOptionsFromResourceChannel, codec,
          [api](const EncodableValue&, const Reply& reply) {
            Guarded(reply, [&] {
              api->optionsFromResource(ReplyWithCustom<PigeonNimbusOptions>(reply));
            });
          });
}

const flutter::StandardMessageCodec& NimbusAppHostApi::GetCodec() {
  return flutter::StandardMessageCodec::GetInstance(
      &flutter::StandardCodecSerializer::GetInstance());
}

void NimbusAppHostApi::InstallHandlers(flutter::BinaryMessenger* messenger,
                                       NimbusAppHostApi* api) {
  const flutter::StandardMessageCodec& codec = GetCodec();
  if (!api) {
    for (const char* name :
         {kSetDataCollectionChannel, kSetResourceManagementChannel, kDeleteChannel}) {
      Install(messenger, name, codec, nullptr);
    }
    return;
  }
  // The two setters share their checks: [app_name, enabled].
  using Setter = void (NimbusAppHostApi::*)(const std::string&, bool, ReplyDone);
  auto setter_handler = [api](Setter setter) {
    // The handler outlives `setter_handler`, so it holds its own copies of `api` and the member
    // pointer. The body below may capture by reference because Guarded runs it before returning.
    return [api, setter](const EncodableValue& message, const Reply& reply) {
      Guarded(reply, [&] {
        HandlerArguments args(message);
        const std::string* app_name = args.String(0, kAppNameNull);
        const bool* enabled = args.Bool(1, kEnabledNull);
        if (!args.ok()) {
          reply(WrapFailure(args.failure()));
          return;
        }
        (api->*setter)(*app_name, *enabled, ReplyWithNull(reply));
      });
    };
  };
  Install(messenger, kSetDataCollectionChannel, codec,
          setter_handler(&NimbusAppHostApi::setAutomaticDataCollectionEnabled));
  Install(messenger, kSetResourceManagementChannel, codec,
          setter_handler(&NimbusAppHostApi::setAutomaticResourceManagementEnabled));
  Install(messenger, kDeleteChannel, codec,
          [api](const EncodableValue& message, const Reply& reply) {
            Guarded(reply, [&] {
              HandlerArguments args(message);
              const std::string* app_name = args.String(0, kAppNameNull);
              if (!args.ok()) {
                reply(WrapFailure(args.failure()));
                return;
              }
              api->Delete(*app_name, ReplyWithNull(reply));
            });
          });
}

}  // namespace nimbus_core_windows
