// Argument checks of the host-API channel handlers.
//
// `HandlerArguments` reads the arguments of one message in position order and
// keeps the first problem it meets; once a problem is kept, later reads return
// null without looking at the message. The failure texts are fixed wire texts,
// produced here explicitly so that they do not depend on how the C++ library
// words its own exceptions.

#ifndef NIMBUS_CORE_WINDOWS_HANDLER_ARGUMENTS_H_
#define NIMBUS_CORE_WINDOWS_HANDLER_ARGUMENTS_H_

#include <cstddef>
#include <string>

#include "flutter/encodable_value.h"
#include "nimbus_core_windows/messages.h"

namespace nimbus_core_windows {

// The message is not a list, or an argument has the wrong type.
inline constexpr char kBadVariantAccess[] = "bad variant access";
// The list has no element at an argument's position.
inline constexpr char kInvalidVectorSubscript[] = "invalid vector subscript";
// A custom-value argument holds an object of another class.
inline constexpr char kBadAnyCast[] = "Bad any_cast";

inline constexpr char kAppNameNull[] = "app_name_arg unexpectedly null.";
inline constexpr char kInitializeAppRequestNull[] =
    "initialize_app_request_arg unexpectedly null.";
inline constexpr char kEnabledNull[] = "enabled_arg unexpectedly null.";

class HandlerArguments {
 public:
  // `message` is borrowed and must outlive this object and the pointers it returns.
  explicit HandlerArguments(const flutter::EncodableValue& message) : message_(message) {}

  // The argument at `position` when it exists and has the type; otherwise null
  // with the problem kept: `null_text` when the element is null, else one of the
  // failure texts above.
  const std::string* String(size_t position, const char* null_text);
  const bool* Bool(size_t position, const char* null_text);
  const PigeonNimbusOptions* Options(size_t position, const char* null_text);

  bool ok() const { return failure_ == nullptr; }
  // The first problem's text; precondition: !ok().
  const char* failure() const { return failure_; }

 private:
  // The non-null element at `position`, or null with the problem kept.
  const flutter::EncodableValue* Element(size_t position, const char* null_text);

  const flutter::EncodableValue& message_;
  const char* failure_ = nullptr;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_HANDLER_ARGUMENTS_H_
