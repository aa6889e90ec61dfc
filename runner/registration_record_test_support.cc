/*
 * Gives tests both sides of a comparison: the plugin names expected, filtered from the static
 * plugin table, and the registrations that took place, parsed from the record's text. The record
 * is shared by the whole process and grows until cleared, so clear it before the step under test
 * and read it afterwards.
 */
#include "runner/registration_record_test_support.h"

#include <sstream>

#include "flutter/plugins/plugin_table.h"
#include "flutter/plugins/registration_record.h"

namespace kinly {
namespace test_support {

namespace {

// The names of the table's rows that `keep` accepts, in order.
template <typename Keep>
std::vector<std::string> Names(Keep keep) {
  std::vector<std::string> names;
  for (const flutter_standin::PluginTableRow& row : flutter_standin::kPluginTable) {
    if (keep(row)) names.push_back(row.registrar_name);
  }
  return names;
}

}  // namespace

std::vector<std::string> RequestedRegistrarNames() {
  return Names([](const flutter_standin::PluginTableRow&) { return true; });
}

std::vector<std::string> RegisteringPluginNames() {
  // An empty function name marks a row that is requested but registers nothing.
  return Names(
      [](const flutter_standin::PluginTableRow& row) { return *row.function_name != '\0'; });
}

std::vector<std::string> StandinPluginNames() {
  return Names([](const flutter_standin::PluginTableRow& row) { return *row.library != '\0'; });
}

// The namespace qualifier is needed: an unqualified call would find this function and recurse
// without end.
void ClearRegistrationRecord() { flutter_standin::ClearRegistrationRecord(); }

std::vector<RecordedRegistration> RegistrationRecord() {
  const std::wstring wide = flutter_standin::RegistrationRecordText();
  // Entries are ASCII.
  const std::string text(wide.begin(), wide.end());
  std::vector<RecordedRegistration> record;
  std::istringstream entries(text);
  std::string entry;
  // For example, "A@1f;B@0" gives {A, 31} and {B, 0}, and an empty text gives no entries.
  while (std::getline(entries, entry, ';')) {
    RecordedRegistration registration;
    const size_t at = entry.find('@');
    // Without an '@' the whole entry becomes the name and the registrar stays 0.
    registration.name = entry.substr(0, at);
    if (at != std::string::npos) {
      registration.registrar = std::stoull(entry.substr(at + 1), nullptr, 16);
    }
    record.push_back(registration);
  }
  return record;
}

}  // namespace test_support
}  // namespace kinly
