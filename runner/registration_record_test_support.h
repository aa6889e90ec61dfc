// Test helpers: the registrations recorded by the stand-in plugin libraries
// (and the test definition of the core bridge's registration function) in the
// process environment variable "KINLY_STANDIN_PLUGINS".

#ifndef RUNNER_REGISTRATION_RECORD_TEST_SUPPORT_H_
#define RUNNER_REGISTRATION_RECORD_TEST_SUPPORT_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kinly {
namespace test_support {

struct RecordedRegistration {
  std::string name;
  uint64_t registrar = 0;  // the handle the registration function received
};

// The registrar names the host requests, in order: every row of the plugin
// table.
std::vector<std::string> RequestedRegistrarNames();

// The names of the plugins that register something, in order: the rows with a
// registration function.
std::vector<std::string> RegisteringPluginNames();

// The names of the plugins that come from a stand-in DLL, in order.
std::vector<std::string> StandinPluginNames();

// Empties the record.
void ClearRegistrationRecord();

// The registrations recorded so far, in order.
std::vector<RecordedRegistration> RegistrationRecord();

}  // namespace test_support
}  // namespace kinly

#endif  // RUNNER_REGISTRATION_RECORD_TEST_SUPPORT_H_
