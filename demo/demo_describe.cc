/*
 * Turns recorded bridge traffic and heartbeat files into indented text for a reader.
 * DescribeExchange joins the request's text and the reply's; both decode their bytes with the host
 * API's codec and leave the single values to ValueText, which calls itself for lists and uses
 * OptionLines and AppLines for records. DescribeHeartbeatFile works apart from these and verifies
 * its bytes before reading them. Bytes that cannot be decoded or verified yield a line saying so,
 * not an error. No state is kept between calls.
 */
#include "demo/demo_describe.h"

#include <memory>
#include <utility>

#include "flatbuffers/flatbuffers.h"
#include "flutter/encodable_value.h"
#include "flutter/engine/hex.h"
#include "nimbus/app/heartbeat/heartbeat_file_generated.h"
#include "nimbus_core_windows/host_api.h"
#include "nimbus_core_windows/messages.h"

namespace kinly_demo {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;
using nimbus_core_windows::PigeonInitializeResponse;
using nimbus_core_windows::PigeonNimbusOptions;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The options' fields that are set, one per line.
std::string OptionLines(const PigeonNimbusOptions& options, const std::string& indent) {
  std::string text;
  auto line = [&](const char* field, const std::string& value) {
    text += indent + field + ": " + Quoted(value) + "\n";
  };
  // An unset field gives no line at all, while one set to an empty text still gets a line with
  // empty quotes.
  auto optional = [&](const char* field, const std::optional<std::string>& value) {
    if (value) line(field, *value);
  };
  line("api_key", options.api_key());
  line("app_id", options.app_id());
  line("messaging_sender_id", options.messaging_sender_id());
  line("project_id", options.project_id());
  optional("database_url", options.database_url());
  optional("storage_bucket", options.storage_bucket());
  optional("tracking_id", options.tracking_id());
  return text;
}

// The app's own line stands at `indent` and its options four blanks deeper. Unlike the text of a
// plain value, the result ends with a newline.
std::string AppLines(const PigeonInitializeResponse& app, const std::string& indent) {
  std::string text = indent + "app " + Quoted(app.name());
  if (app.name() == "__NIMAPP_DEFAULT") text += " (the default app)";
  return text + "\n" + OptionLines(app.options(), indent + "    ");
}

// A value on one line, or over several lines for the bridge's records.
std::string ValueText(const EncodableValue& value, const std::string& indent) {
  if (value.IsNull()) return "null";
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  // Integers decode to 32 or 64 bits depending on how they were sent; both print alike.
  if (const auto* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* s = std::get_if<std::string>(&value)) return Quoted(*s);
  if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
    // A record's text is a short title, a newline and then its detail lines. DescribeRequest
    // relies on this form to split the title from the details.
    if (const auto* options = custom->get_if<PigeonNimbusOptions>()) {
      return "options\n" + OptionLines(*options, indent + "    ");
    }
    if (const auto* app = custom->get_if<PigeonInitializeResponse>()) {
      return "an app record\n" + AppLines(*app, indent + "    ");
    }
  }
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    std::string text = "[";
    for (size_t i = 0; i < list->size(); ++i) {
      text += (i ? ", " : "") + ValueText((*list)[i], indent);
    }
    return text + "]";
  }
  return "(a value of another kind)";
}

// Keeps what follows the last dot, so "a.b.run" gives "run". A name without a dot is returned
// whole.
std::string Operation(const std::string& channel) {
  const size_t dot = channel.rfind('.');
  return dot == std::string::npos ? channel : channel.substr(dot + 1);
}

std::string DescribeRequest(const std::string& channel, const std::vector<uint8_t>& request) {
  std::string text = "Dart side -> " + Operation(channel) + "(";
  if (request.empty()) return text + ")\n";
  // The codec returns null for bytes it cannot decode, so the pointer must be tested before the
  // value is used.
  std::unique_ptr<EncodableValue> value =
      nimbus_core_windows::NimbusCoreHostApi::GetCodec().DecodeMessage(request);
  if (!value) return text + "undecodable bytes)\n";
  const auto* args = std::get_if<EncodableList>(value.get());
  if (args == nullptr) return text + ValueText(*value, "") + ")\n";
  // Keeps the call on one line: the first line of each argument goes between the parentheses, and
  // the rest is collected to follow the call. A text "x" and an options record give `"x",
  // options)` and then the option lines. For an argument without a newline, substr(0, npos) takes
  // the whole text.
  std::string blocks;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string arg = ValueText((*args)[i], "");
    const size_t newline = arg.find('\n');
    text += (i ? ", " : "") + arg.substr(0, newline);
    if (newline != std::string::npos) blocks += arg.substr(newline + 1);
  }
  return text + ")\n" + blocks;
}

std::string DescribeReply(const std::vector<uint8_t>* reply) {
  const std::string head = "  bridge answers: ";
  // A null pointer means that no reply came at all, which is kept apart from a reply of zero
  // bytes.
  if (reply == nullptr) return head + "nothing\n";
  if (reply->empty()) return head + "an empty reply (the message could not be decoded)\n";
  std::unique_ptr<EncodableValue> value =
      nimbus_core_windows::NimbusCoreHostApi::GetCodec().DecodeMessage(*reply);
  const auto* list = value ? std::get_if<EncodableList>(value.get()) : nullptr;
  if (list == nullptr) return head + "undecodable bytes\n";
  // The number of elements tells the kind of reply: three make an error (code, message, details),
  // one is a result, and other counts are printed as they are. The details are not shown. With
  // "Error" as the message, only the code is printed, as a failure.
  if (list->size() == 3) {
    const auto* code = std::get_if<std::string>(&(*list)[0]);
    const auto* message = std::get_if<std::string>(&(*list)[1]);
    if (code && message && *message == "Error") return head + "failure: " + *code + "\n";
    std::string text = head + "error " + (code ? *code : "?") + "\n";
    if (message) text += "    " + *message + "\n";
    return text;
  }
  if (list->size() != 1) return head + ValueText(*value, "") + "\n";
  const EncodableValue& result = (*list)[0];
  // A null result is a success with no value to show.
  if (result.IsNull()) return head + "success\n";
  if (const auto* apps = std::get_if<EncodableList>(&result)) {
    if (apps->empty()) return head + "success, no Nimbus apps\n";
    std::string text = head + "success, " + std::to_string(apps->size()) +
                       (apps->size() == 1 ? " app:\n" : " apps:\n");
    for (const EncodableValue& app : *apps) {
      const auto* custom = std::get_if<CustomEncodableValue>(&app);
      const auto* record = custom ? custom->get_if<PigeonInitializeResponse>() : nullptr;
      // A list element that is not an app record is still printed, through ValueText, so a list of
      // mixed values loses nothing.
      text += record ? AppLines(*record, "    ") : "    " + ValueText(app, "    ") + "\n";
    }
    return text;
  }
  if (const auto* custom = std::get_if<CustomEncodableValue>(&result)) {
    if (const auto* app = custom->get_if<PigeonInitializeResponse>()) {
      return head + "success:\n" + AppLines(*app, "    ");
    }
  }
  return head + "success, " + ValueText(result, "") + "\n";
}

}  // namespace

std::optional<std::vector<uint8_t>> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // "-" stands for an empty message and gives an empty vector; nullopt is kept for text that does
  // not parse as hex.
  if (hex == "-") return bytes;
  if (!flutter_standin::ParseHex(hex, &bytes)) return std::nullopt;
  return bytes;
}

std::string DescribeExchange(const std::string& channel, const std::vector<uint8_t>& request,
                             const std::vector<uint8_t>* reply) {
  return DescribeRequest(channel, request) + DescribeReply(reply);
}

std::string DescribeHeartbeatFile(const std::string& bytes) {
  if (bytes.empty()) return "  (empty: no heartbeat recorded yet)\n";
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // FlatBuffers accessors follow the offsets in the data without checking bounds, so nothing may
  // be read before this passes. The null argument means that no file identifier is required.
  if (!verifier.VerifyBuffer<nimbus::heartbeat::fbs::HeartbeatFile>(nullptr)) {
    return "  (not a heartbeat file)\n";
  }
  const auto* file = flatbuffers::GetRoot<nimbus::heartbeat::fbs::HeartbeatFile>(bytes.data());
  std::string text = "  last heartbeat: ";
  // Fields missing from the buffer come back as null pointers, hence the test before each use here
  // and below. An agent without dates still gets its "days:" line, with nothing after it.
  text += file->last_logged_date() ? file->last_logged_date()->str() : "(none)";
  text += "\n";
  if (file->agent_dates()) {
    for (const auto* entry : *file->agent_dates()) {
      text += "  user agent: ";
      text += entry->agent() ? entry->agent()->str() : "";
      text += "\n    days:";
      if (entry->dates()) {
        for (const auto* date : *entry->dates()) text += " " + date->str();
      }
      text += "\n";
    }
  }
  return text;
}

}  // namespace kinly_demo
