/*
 * Reads typed arguments from a decoded message and records why a read failed. String, Bool and
 * Options first call Element, which checks the list, the position and null in that order, and then
 * test the type themselves. Returned pointers refer into message_, so they must not outlive it.
 */
#include "nimbus_core_windows/handler_arguments.h"

#include <variant>

namespace nimbus_core_windows {

const flutter::EncodableValue* HandlerArguments::Element(size_t position,
                                                         const char* null_text) {
  // The first failure sticks: later reads return null without replacing its text.
  if (failure_) return nullptr;
  const auto* list = std::get_if<flutter::EncodableList>(&message_);
  if (!list) {
    failure_ = kBadVariantAccess;
    return nullptr;
  }
  // With two elements, position 2 stops here; the subscript below does no bounds check.
  if (position >= list->size()) {
    failure_ = kInvalidVectorSubscript;
    return nullptr;
  }
  const flutter::EncodableValue& element = (*list)[position];
  if (element.IsNull()) {
    failure_ = null_text;
    return nullptr;
  }
  return &element;
}

const std::string* HandlerArguments::String(size_t position, const char* null_text) {
  const flutter::EncodableValue* element = Element(position, null_text);
  if (!element) return nullptr;
  const auto* value = std::get_if<std::string>(element);
  if (!value) failure_ = kBadVariantAccess;
  return value;
}

const bool* HandlerArguments::Bool(size_t position, const char* null_text) {
  const flutter::EncodableValue* element = Element(position, null_text);
  if (!element) return nullptr;
  const auto* value = std::get_if<bool>(element);
  if (!value) failure_ = kBadVariantAccess;
  return value;
}

const PigeonNimbusOptions* HandlerArguments::Options(size_t position,
                                                     const char* null_text) {
  const flutter::EncodableValue* element = Element(position, null_text);
  if (!element) return nullptr;
  const auto* custom = std::get_if<flutter::CustomEncodableValue>(element);
  if (!custom) {
    failure_ = kBadVariantAccess;
    return nullptr;
  }
  const auto* options = custom->get_if<PigeonNimbusOptions>();
  // A non-custom element was reported above as kBadVariantAccess; a custom value of another class,
  // such as PigeonInitializeResponse, gives kBadAnyCast.
  if (!options) failure_ = kBadAnyCast;
  return options;
}

}  // namespace nimbus_core_windows
