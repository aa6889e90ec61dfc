/*
 * Translates method calls and response envelopes to and from bytes by passing their parts, in wire
 * order, through the serializer. One reader or writer handles a whole message, so padding counts
 * from its first byte, envelope byte included. Failures are collected in that stream and checked
 * after the last part; encoders then return null, and decoders also refuse leftover bytes. A
 * response reaches the MethodResult only once it has been fully validated.
 */
#include "flutter/standard_method_codec.h"

#include <utility>

#include "flutter/byte_streams.h"
#include "flutter/codec_instances.h"

namespace flutter {

namespace {

constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  // The constructor is private, so the object is created in a lambda written inside this member
  // function, which has access to it.
  return internal::CodecForSerializer<StandardMethodCodec>(
      serializer, [](const StandardCodecSerializer* s) { return new StandardMethodCodec(s); });
}

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* data, size_t size) const {
  ByteBufferStreamReader reader(data, size);
  EncodableValue name = serializer_->ReadValue(&reader);
  // Runs even if reading the name failed; the reader remembers the failure and the test below
  // covers both reads.
  EncodableValue arguments = serializer_->ReadValue(&reader);
  auto* method_name = std::get_if<std::string>(&name);
  if (reader.failed() || reader.remaining() != 0 || method_name == nullptr) return nullptr;
  // Moves the text out of `name`, which is why the null test on method_name has to come first.
  return std::make_unique<MethodCall<EncodableValue>>(
      std::move(*method_name), std::make_unique<EncodableValue>(std::move(arguments)));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& call) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(bytes.get());
  serializer_->WriteValue(EncodableValue(call.method_name()), &writer);
  // Missing arguments are written as an explicit null, because the decoder expects two values:
  // "foo" alone becomes 7, 3, 'f', 'o', 'o', 0.
  serializer_->WriteValue(call.arguments() ? *call.arguments() : EncodableValue(), &writer);
  // Bytes written before the failure are dropped with the buffer, so no partial message gets out.
  if (writer.failed()) return nullptr;
  return bytes;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(bytes.get());
  // Written through the same writer as the value, so it shifts the padding: a double result has
  // its type at offset 1 and six zeros before its value at 8.
  writer.WriteByte(kSuccessEnvelope);
  serializer_->WriteValue(result ? *result : EncodableValue(), &writer);
  if (writer.failed()) return nullptr;
  return bytes;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(bytes.get());
  writer.WriteByte(kErrorEnvelope);
  serializer_->WriteValue(EncodableValue(error_code), &writer);
  // An empty message is written as null, and decoding turns null back into an empty string, so the
  // two cannot be told apart afterwards.
  serializer_->WriteValue(error_message.empty() ? EncodableValue() : EncodableValue(error_message),
                          &writer);
  serializer_->WriteValue(error_details ? *error_details : EncodableValue(), &writer);
  if (writer.failed()) return nullptr;
  return bytes;
}

bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
  ByteBufferStreamReader reader(response, response_size);
  const uint8_t kind = reader.ReadByte();
  // An empty response fails here, before the value of `kind` is used.
  if (reader.failed()) return false;
  if (kind == kSuccessEnvelope) {
    EncodableValue value = serializer_->ReadValue(&reader);
    if (reader.failed() || reader.remaining() != 0) return false;
    // A null result is reported through the call without an argument, so the receiver sees no
    // value instead of a null value.
    if (value.IsNull()) {
      result->Success();
    } else {
      result->Success(value);
    }
    return true;
  }
  if (kind != kErrorEnvelope) return false;
  // Separate statements fix the order of the reads, which has to match the order in the encoder.
  EncodableValue code = serializer_->ReadValue(&reader);
  EncodableValue message = serializer_->ReadValue(&reader);
  EncodableValue details = serializer_->ReadValue(&reader);
  if (reader.failed() || reader.remaining() != 0) return false;
  const auto* code_text = std::get_if<std::string>(&code);
  const auto* message_text = std::get_if<std::string>(&message);
  // The code must be a string, while the message may be a string or null; any other type makes the
  // response undecodable.
  if (code_text == nullptr || (message_text == nullptr && !message.IsNull())) return false;
  const std::string message_or_empty = message_text ? *message_text : std::string();
  if (details.IsNull()) {
    result->Error(*code_text, message_or_empty);
  } else {
    result->Error(*code_text, message_or_empty, details);
  }
  return true;
}

}  // namespace flutter
