// Message classes of the Nimbus core bridge and the holders its host operations
// answer with.
//
// `PigeonNimbusOptions` (an app's options) and `PigeonInitializeResponse` (an
// app's name and options) travel between the Dart side and this plugin as list
// values of the standard message codec, wrapped in custom values by
// `NimbusCoreHostApiCodecSerializer` (codec_serializer.h). Every field position
// below is part of the wire contract with the Dart side.
//
// Decoding is lenient by design: an element is taken into its field only when it
// has the field's type; any other element (null included), or a missing one,
// leaves the field at its default. Decoding therefore never fails.
//
// All classes are plain values: copyable, movable, not thread-safe.

#ifndef NIMBUS_CORE_WINDOWS_MESSAGES_H_
#define NIMBUS_CORE_WINDOWS_MESSAGES_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "flutter/encodable_value.h"

namespace nimbus_core_windows {

// An error answered to the Dart side as the list [code, message, details].
class FlutterError {
 public:
  explicit FlutterError(std::string code) : code_(std::move(code)) {}
  FlutterError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  FlutterError(std::string code, std::string message,
               flutter::EncodableValue details)
      : code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // Null unless given.
  const flutter::EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  flutter::EncodableValue details_;
};

// The answer of a host operation with a result: either a `T` or a
// `FlutterError`. Operations without a result answer `std::optional<FlutterError>`
// instead (none means success).
template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : v_(value) {}                 // NOLINT: implicit
  ErrorOr(T&& value) : v_(std::move(value)) {}           // NOLINT: implicit
  ErrorOr(const FlutterError& error) : v_(error) {}      // NOLINT: implicit
  ErrorOr(FlutterError&& error) : v_(std::move(error)) {}  // NOLINT: implicit

  bool has_error() const { return std::holds_alternative<FlutterError>(v_); }
  // Precondition: !has_error().
  const T& value() const { return *std::get_if<T>(&v_); }
  // Precondition: has_error().
  const FlutterError& error() const { return *std::get_if<FlutterError>(&v_); }
  // Moves the value out. Precondition: !has_error().
  T TakeValue() && { return std::move(*std::get_if<T>(&v_)); }

 private:
  std::variant<T, FlutterError> v_;
};

// An app's options as the Dart side sends and receives them. Fourteen fields in
// wire order; positions 0 to 3 are required strings (empty when not set), the
// others optional strings. Fields `extra_*` are defined by the Dart side and are
// carried unchanged but not used by this plugin.
class PigeonNimbusOptions {
 public:
  static constexpr size_t kFieldCount = 14;

  // All required fields empty, all optional fields absent.
  PigeonNimbusOptions() = default;
  // The four required fields set, every optional field absent.
  PigeonNimbusOptions(std::string api_key, std::string app_id,
                      std::string messaging_sender_id, std::string project_id);

  const std::string& api_key() const { return api_key_; }                          // 0
  void set_api_key(std::string v) { api_key_ = std::move(v); }
  const std::string& app_id() const { return app_id_; }                            // 1
  void set_app_id(std::string v) { app_id_ = std::move(v); }
  const std::string& messaging_sender_id() const { return messaging_sender_id_; }  // 2
  void set_messaging_sender_id(std::string v) { messaging_sender_id_ = std::move(v); }
  const std::string& project_id() const { return project_id_; }                    // 3
  void set_project_id(std::string v) { project_id_ = std::move(v); }

  // Optional fields: std::nullopt means absent (sent as null).
  const std::optional<std::string>& extra_4() const { return extra_4_; }               // 4
  void set_extra_4(std::optional<std::string> v) { extra_4_ = std::move(v); }
  const std::optional<std::string>& database_url() const { return database_url_; }     // 5
  void set_database_url(std::optional<std::string> v) { database_url_ = std::move(v); }
  const std::optional<std::string>& storage_bucket() const { return storage_bucket_; } // 6
  void set_storage_bucket(std::optional<std::string> v) { storage_bucket_ = std::move(v); }
  const std::optional<std::string>& extra_7() const { return extra_7_; }               // 7
  void set_extra_7(std::optional<std::string> v) { extra_7_ = std::move(v); }
  const std::optional<std::string>& tracking_id() const { return tracking_id_; }       // 8
  void set_tracking_id(std::optional<std::string> v) { tracking_id_ = std::move(v); }
  const std::optional<std::string>& extra_9() const { return extra_9_; }               // 9
  void set_extra_9(std::optional<std::string> v) { extra_9_ = std::move(v); }
  const std::optional<std::string>& extra_10() const { return extra_10_; }             // 10
  void set_extra_10(std::optional<std::string> v) { extra_10_ = std::move(v); }
  const std::optional<std::string>& extra_11() const { return extra_11_; }             // 11
  void set_extra_11(std::optional<std::string> v) { extra_11_ = std::move(v); }
  const std::optional<std::string>& extra_12() const { return extra_12_; }             // 12
  void set_extra_12(std::optional<std::string> v) { extra_12_ = std::move(v); }
  const std::optional<std::string>& extra_13() const { return extra_13_; }             // 13
  void set_extra_13(std::optional<std::string> v) { extra_13_ = std::move(v); }

  // Exactly 14 elements in position order; an absent optional field is null.
  flutter::EncodableList ToEncodableList() const;
  // The inverse, lenient as described at the top of this file. Never fails.
  static PigeonNimbusOptions FromEncodableList(const flutter::EncodableList& list);

  bool operator==(const PigeonNimbusOptions& other) const;
  bool operator!=(const PigeonNimbusOptions& other) const { return !(*this == other); }
  // Orders by the encodable list (field by field in wire order), so that
  // options received as map keys order by content. Compare is the three-way
  // form (negative, zero or positive) that custom values use.
  static int Compare(const PigeonNimbusOptions& a, const PigeonNimbusOptions& b);
  bool operator<(const PigeonNimbusOptions& other) const { return Compare(*this, other) < 0; }

 private:
  std::string api_key_;
  std::string app_id_;
  std::string messaging_sender_id_;
  std::string project_id_;
  std::optional<std::string> extra_4_;
  std::optional<std::string> database_url_;
  std::optional<std::string> storage_bucket_;
  std::optional<std::string> extra_7_;
  std::optional<std::string> tracking_id_;
  std::optional<std::string> extra_9_;
  std::optional<std::string> extra_10_;
  std::optional<std::string> extra_11_;
  std::optional<std::string> extra_12_;
  std::optional<std::string> extra_13_;
};

// An app's name and options as answered to the Dart side. Four fields in wire
// order: `name` (0), `options` (1, carried as a plain 14-element list, not as a
// custom value), `flag` (2, optional bool) and `extra_values` (3, a map).
class PigeonInitializeResponse {
 public:
  static constexpr size_t kFieldCount = 4;

  // Empty name, empty options, flag absent, no extra values.
  PigeonInitializeResponse() = default;
  PigeonInitializeResponse(std::string name, PigeonNimbusOptions options)
      : name_(std::move(name)), options_(std::move(options)) {}

  const std::string& name() const { return name_; }
  void set_name(std::string v) { name_ = std::move(v); }
  const PigeonNimbusOptions& options() const { return options_; }
  void set_options(PigeonNimbusOptions v) { options_ = std::move(v); }
  const std::optional<bool>& flag() const { return flag_; }
  void set_flag(std::optional<bool> v) { flag_ = v; }
  const flutter::EncodableMap& extra_values() const { return extra_values_; }
  void set_extra_values(flutter::EncodableMap v) { extra_values_ = std::move(v); }

  // Exactly 4 elements: name, options list, flag or null, map.
  flutter::EncodableList ToEncodableList() const;
  // The inverse, lenient as described at the top of this file: position 1 is
  // taken only when it is a list, 2 only when it is a bool, 3 only when it is a
  // map. Never fails.
  static PigeonInitializeResponse FromEncodableList(const flutter::EncodableList& list);

  bool operator==(const PigeonInitializeResponse& other) const;
  bool operator!=(const PigeonInitializeResponse& other) const { return !(*this == other); }
  // Orders by the encodable list, like PigeonNimbusOptions.
  static int Compare(const PigeonInitializeResponse& a, const PigeonInitializeResponse& b);
  bool operator<(const PigeonInitializeResponse& other) const {
    return Compare(*this, other) < 0;
  }

 private:
  std::string name_;
  PigeonNimbusOptions options_;
  std::optional<bool> flag_;
  flutter::EncodableMap extra_values_;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_MESSAGES_H_
