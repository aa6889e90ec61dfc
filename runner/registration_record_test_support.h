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

// The 24 registrar names the host requests, in order.
extern const char* const kRegistrarNames[24];

// Empties the record.
void ClearRegistrationRecord();

// The registrations recorded so far, in order.
std::vector<RecordedRegistration> RegistrationRecord();

}  // namespace test_support
}  // namespace kinly

#endif  // RUNNER_REGISTRATION_RECORD_TEST_SUPPORT_H_
