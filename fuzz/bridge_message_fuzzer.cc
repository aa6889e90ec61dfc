// Fuzzes the bridge's whole receive path: the core codec with its custom values,
// the six channel handlers' argument checks and their reply shapes.
//
// Input: the first byte picks the channel (modulo 6), the rest is the message.
// Checked on every input:
//   - the message is answered exactly once;
//   - the answer is empty exactly when the channel's codec cannot decode the
//     message, and otherwise a list of one element (success) or of three
//     elements starting with a string (an error or a failure text);
//   - a message the core codec decodes re-encodes to bytes that decode and
//     re-encode to the same bytes again.
// A violation aborts, which the fuzzer and the replay test both report.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"
#include "nimbus_core_windows/channel_names.h"
#include "nimbus_core_windows/host_api.h"
#include "nimbus_core_windows/messages.h"
#include "testing/in_process_messenger.h"

namespace nimbus_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bridge message fuzzer: %s\n", what);
    std::abort();
  }
}

// Answers every call with a success built from its arguments, so that the reply
// encoding runs on fuzzed content too.
class EchoApi : public NimbusCoreHostApi, public NimbusAppHostApi {
 public:
  void initializeApp(const std::string& app_name, const PigeonNimbusOptions& request,
                     ReplyWith<PigeonInitializeResponse> result) override {
    result(PigeonInitializeResponse(app_name, request));
  }
  void initializeCore(ReplyWith<EncodableList> result) override {
    result(EncodableList{CustomEncodableValue(PigeonInitializeResponse("a", {}))});
  }
  void optionsFromResource(ReplyWith<PigeonNimbusOptions> result) override {
    result(PigeonNimbusOptions());
  }
  void setAutomaticDataCollectionEnabled(const std::string&, bool enabled,
                                         ReplyDone result) override {
    if (enabled) {
      result(std::nullopt);
    } else {
      result(FlutterError("disabled", "", EncodableValue(false)));
    }
  }
  void setAutomaticResourceManagementEnabled(const std::string& app_name, bool,
                                             ReplyDone result) override {
    result(FlutterError(app_name));
  }
  void Delete(const std::string&, ReplyDone result) override { result(std::nullopt); }
};

void CheckCoreCodecRoundTrip(const std::vector<uint8_t>& message) {
  const flutter::StandardMessageCodec& codec = NimbusCoreHostApi::GetCodec();
  std::unique_ptr<EncodableValue> decoded = codec.DecodeMessage(message);
  if (!decoded) return;
  std::unique_ptr<std::vector<uint8_t>> first = codec.EncodeMessage(*decoded);
  Check(first != nullptr, "a decoded message cannot be encoded");
  std::unique_ptr<EncodableValue> again = codec.DecodeMessage(*first);
  Check(again != nullptr, "an encoded message cannot be decoded");
  std::unique_ptr<std::vector<uint8_t>> second = codec.EncodeMessage(*again);
  Check(second != nullptr && *second == *first, "re-encoding is not stable");
}

}  // namespace
}  // namespace nimbus_core_windows

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nimbus_core_windows;
  if (size == 0) return 0;
  static kinly::NoDestructor<EchoApi> api;
  static kinly::NoDestructor<kinly::test_support::InProcessMessenger> messenger;
  static const bool installed = [] {
    NimbusCoreHostApi::InstallHandlers(messenger.get(), api.get());
    NimbusAppHostApi::InstallHandlers(messenger.get(), api.get());
    return true;
  }();
  (void)installed;

  const size_t index = data[0] % std::size(kChannelNames);
  const std::string channel = kChannelNames[index];
  const std::vector<uint8_t> message(data + 1, data + size);
  const flutter::StandardMessageCodec& codec =
      index < 3 ? NimbusCoreHostApi::GetCodec() : NimbusAppHostApi::GetCodec();

  CheckCoreCodecRoundTrip(message);

  const bool decodable = codec.DecodeMessage(message) != nullptr;
  auto delivery = messenger->Deliver(channel, message);
  Check(delivery->handled, "no handler");
  Check(delivery->replies.size() == 1, "not answered exactly once");
  const std::vector<uint8_t>& reply = delivery->replies[0];
  Check(reply.empty() == !decodable, "empty reply does not match undecodable message");
  if (reply.empty()) return 0;
  std::unique_ptr<flutter::EncodableValue> answer = codec.DecodeMessage(reply);
  Check(answer != nullptr, "reply cannot be decoded");
  const auto* list = std::get_if<flutter::EncodableList>(answer.get());
  Check(list != nullptr, "reply is not a list");
  Check(list->size() == 1 || (list->size() == 3 && std::holds_alternative<std::string>((*list)[0])),
        "reply has an unknown shape");
  return 0;
}
