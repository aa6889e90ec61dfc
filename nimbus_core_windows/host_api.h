// The two host interfaces the Dart side calls through six message channels, and
// the channel handlers that check each message and turn it into a call.
//
//   NimbusCoreHostApi (codec: standard message codec on
//   NimbusCoreHostApiCodecSerializer)
//     "dev.flutter.pigeon.NimbusCoreHostApi.initializeApp"        [app_name, options]
//     "dev.flutter.pigeon.NimbusCoreHostApi.initializeCore"       message ignored
//     "dev.flutter.pigeon.NimbusCoreHostApi.optionsFromResource"  message ignored
//   NimbusAppHostApi (codec: standard message codec, plain standard serializer)
//     "dev.flutter.pigeon.NimbusAppHostApi.setAutomaticDataCollectionEnabled"     [app_name, enabled]
//     "dev.flutter.pigeon.NimbusAppHostApi.setAutomaticResourceManagementEnabled" [app_name, enabled]
//     "dev.flutter.pigeon.NimbusAppHostApi.delete"                                [app_name]
//
// Every message is answered exactly once with a list:
//   success with a result     [result]
//   success without a result  [null]
//   a FlutterError            [code, message, details]
//   a failure                 [failure text, "Error", null]
// Arguments are checked in position order and the first problem decides the
// answer; the operation is not called then. Failure texts:
//   "<arg>_arg unexpectedly null."  the argument is null
//   "bad variant access"            the message is not a list, or an argument has
//                                   the wrong type
//   "invalid vector subscript"      the list has no element at an argument's position
//   "Bad any_cast"                  initialize_app_request is a custom value of
//                                   another class
//   what()                          the operation threw a std::exception
//   "Unknown exception"             the operation threw anything else
// Nothing is thrown into the embedding. A message the codec cannot decode never
// reaches a handler (the channel answers it with an empty reply).
//
// Threads: handlers run on the thread the messenger delivers messages on (the
// platform thread), one message at a time.

#ifndef NIMBUS_CORE_WINDOWS_HOST_API_H_
#define NIMBUS_CORE_WINDOWS_HOST_API_H_

#include <functional>
#include <optional>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"
#include "nimbus_core_windows/messages.h"

namespace nimbus_core_windows {

// Reply functions handed to the operations. An operation calls its reply
// function exactly once, normally before it returns; the function may be copied
// and called later, on the platform thread. A second call is dropped by the
// channel with its diagnostic.
template <typename T>
using ReplyWith = std::function<void(ErrorOr<T> reply)>;
using ReplyDone = std::function<void(std::optional<FlutterError> reply)>;

// Builds [text, "Error", null], the answer for a failure text.
flutter::EncodableValue WrapFailure(const std::string& text);
// Builds [code, message, details].
flutter::EncodableValue WrapError(const FlutterError& error);

// App creation, the list of live apps and options from resources.
class NimbusCoreHostApi {
 public:
  NimbusCoreHostApi(const NimbusCoreHostApi&) = delete;
  NimbusCoreHostApi& operator=(const NimbusCoreHostApi&) = delete;
  virtual ~NimbusCoreHostApi() = default;

  // Success answers [custom value holding the PigeonInitializeResponse].
  virtual void initializeApp(const std::string& app_name,
                             const PigeonNimbusOptions& initialize_app_request,
                             ReplyWith<PigeonInitializeResponse> result) = 0;
  // Success answers [the list]; its elements are written with this interface's
  // codec, so custom values holding PigeonInitializeResponse objects are fine.
  virtual void initializeCore(ReplyWith<flutter::EncodableList> result) = 0;
  // Success answers [custom value holding the PigeonNimbusOptions].
  virtual void optionsFromResource(ReplyWith<PigeonNimbusOptions> result) = 0;

  // The codec of this interface's channels: the standard message codec on
  // NimbusCoreHostApiCodecSerializer::GetInstance(). Process-wide.
  static const flutter::StandardMessageCodec& GetCodec();

  // Installs the handlers of the three channels on `messenger`, bound to `api`,
  // or removes them when `api` is null. `messenger` and `api` are borrowed and
  // must outlive the handlers (until they are removed or the messenger goes).
  static void InstallHandlers(flutter::BinaryMessenger* messenger, NimbusCoreHostApi* api);

 protected:
  NimbusCoreHostApi() = default;
};

// Per-app settings and deletion.
class NimbusAppHostApi {
 public:
  NimbusAppHostApi(const NimbusAppHostApi&) = delete;
  NimbusAppHostApi& operator=(const NimbusAppHostApi&) = delete;
  virtual ~NimbusAppHostApi() = default;

  // Each answers [null] on success (`result(std::nullopt)`).
  virtual void setAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                                 ReplyDone result) = 0;
  virtual void setAutomaticResourceManagementEnabled(const std::string& app_name,
                                                     bool enabled, ReplyDone result) = 0;
  // The "delete" channel's operation ("delete" itself is a C++ keyword).
  virtual void Delete(const std::string& app_name, ReplyDone result) = 0;

  // The codec of this interface's channels: the standard message codec on the
  // plain standard serializer. Process-wide.
  static const flutter::StandardMessageCodec& GetCodec();

  // As NimbusCoreHostApi::InstallHandlers, for this interface's three channels.
  static void InstallHandlers(flutter::BinaryMessenger* messenger, NimbusAppHostApi* api);

 protected:
  NimbusAppHostApi() = default;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_HOST_API_H_
