/*
 * Converts the two message records to and from positional lists, and derives the ordering of both
 * from that list form. Encoding writes the fields in wire order; decoding reads the same positions
 * through helpers that turn a missing or wrongly typed element into a null pointer, so the field
 * keeps its default. The response nests the options' list at position 1 and calls their
 * conversions for it. Only position ties an element to its field, so encoder and decoder must
 * change together.
 */
#include "nimbus_core_windows/messages.h"

namespace nimbus_core_windows {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// The element at `position` when the list has one there, else null: missing
// positions count as absent.
const EncodableValue* ElementAt(const EncodableList& list, size_t position) {
  return position < list.size() ? &list[position] : nullptr;
}

// Folds a missing element and one of another type into one null result, so callers need a single
// test. An empty string still gives a non-null pointer. The pointer refers into `list` and must
// not outlive it.
const std::string* StringAt(const EncodableList& list, size_t position) {
  const EncodableValue* element = ElementAt(list, position);
  return element ? std::get_if<std::string>(element) : nullptr;
}

// Absent becomes null while a present empty string stays a string, so the two remain distinct
// after a round trip.
EncodableValue OptionalToValue(const std::optional<std::string>& v) {
  return v ? EncodableValue(*v) : EncodableValue();
}

}  // namespace

PigeonNimbusOptions::PigeonNimbusOptions(std::string api_key, std::string app_id,
                                         std::string messaging_sender_id,
                                         std::string project_id)
    : api_key_(std::move(api_key)),
      app_id_(std::move(app_id)),
      messaging_sender_id_(std::move(messaging_sender_id)),
      project_id_(std::move(project_id)) {}

EncodableList PigeonNimbusOptions::ToEncodableList() const {
  // Absent fields must still take a slot: dropping a null `extra_4_` would move `database_url_`
  // from position 5 to 4, where decoding would read it as `extra_4_`.
  return EncodableList{
      EncodableValue(api_key_),
      EncodableValue(app_id_),
      EncodableValue(messaging_sender_id_),
      EncodableValue(project_id_),
      OptionalToValue(extra_4_),
      OptionalToValue(database_url_),
      OptionalToValue(storage_bucket_),
      OptionalToValue(extra_7_),
      OptionalToValue(tracking_id_),
      OptionalToValue(extra_9_),
      OptionalToValue(extra_10_),
      OptionalToValue(extra_11_),
      OptionalToValue(extra_12_),
      OptionalToValue(extra_13_),
  };
}

PigeonNimbusOptions PigeonNimbusOptions::FromEncodableList(const EncodableList& list) {
  PigeonNimbusOptions options;
  std::string* const required[] = {&options.api_key_, &options.app_id_,
                                   &options.messaging_sender_id_, &options.project_id_};
  // Both tables are in wire order and share one running position. The required fields use 0 to 3,
  // so `storage_bucket_`, third in this table, is read at 4 + 2 = 6.
  std::optional<std::string>* const optional[] = {
      &options.extra_4_,  &options.database_url_, &options.storage_bucket_,
      &options.extra_7_,  &options.tracking_id_,  &options.extra_9_,
      &options.extra_10_, &options.extra_11_,     &options.extra_12_,
      &options.extra_13_};
  size_t position = 0;
  for (std::string* field : required) {
    if (const std::string* s = StringAt(list, position)) *field = *s;
    // Advances even when the element was rejected; otherwise every later field would read its
    // neighbour's element.
    ++position;
  }
  for (std::optional<std::string>* field : optional) {
    if (const std::string* s = StringAt(list, position)) *field = *s;
    ++position;
  }
  return options;
}

bool PigeonNimbusOptions::operator==(const PigeonNimbusOptions& other) const {
  // Comparing the encoded forms means an absent optional differs from an empty one.
  return ToEncodableList() == other.ToEncodableList();
}

int PigeonNimbusOptions::Compare(const PigeonNimbusOptions& a, const PigeonNimbusOptions& b) {
  // Encodes both operands in full on each call, which operator< also pays for every comparison.
  return flutter::internal::CompareEncodableValues(EncodableValue(a.ToEncodableList()),
                                                   EncodableValue(b.ToEncodableList()));
}

EncodableList PigeonInitializeResponse::ToEncodableList() const {
  return EncodableList{
      EncodableValue(name_),
      EncodableValue(options_.ToEncodableList()),
      flag_ ? EncodableValue(*flag_) : EncodableValue(),
      EncodableValue(extra_values_),
  };
}

PigeonInitializeResponse PigeonInitializeResponse::FromEncodableList(
    const EncodableList& list) {
  PigeonInitializeResponse response;
  if (const std::string* name = StringAt(list, 0)) response.name_ = *name;
  if (const EncodableValue* e = ElementAt(list, 1)) {
    // The nested list is decoded just as leniently: a one-element list sets `api_key_` and leaves
    // the other options at their defaults.
    if (const auto* options = std::get_if<EncodableList>(e)) {
      response.options_ = PigeonNimbusOptions::FromEncodableList(*options);
    }
  }
  if (const EncodableValue* e = ElementAt(list, 2)) {
    // No conversion takes place, so an integer 1 leaves the flag absent instead of making it true.
    if (const bool* flag = std::get_if<bool>(e)) response.flag_ = *flag;
  }
  if (const EncodableValue* e = ElementAt(list, 3)) {
    if (const auto* map = std::get_if<EncodableMap>(e)) response.extra_values_ = *map;
  }
  return response;
}

bool PigeonInitializeResponse::operator==(const PigeonInitializeResponse& other) const {
  return name_ == other.name_ && options_ == other.options_ && flag_ == other.flag_ &&
         extra_values_ == other.extra_values_;
}

int PigeonInitializeResponse::Compare(const PigeonInitializeResponse& a,
                                      const PigeonInitializeResponse& b) {
  return flutter::internal::CompareEncodableValues(EncodableValue(a.ToEncodableList()),
                                                   EncodableValue(b.ToEncodableList()));
}

}  // namespace nimbus_core_windows
