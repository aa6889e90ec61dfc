#ifndef NIMBUS_APP_REGISTRY_LOCK_H_
#define NIMBUS_APP_REGISTRY_LOCK_H_

#include "nimbus/runtime/mutex.h"

namespace nimbus {

// The process-wide recursive lock shared by the app registry and the library
// registry. It is made on first use (also during static initialisation) and
// never destroyed, so threads that outlive static destruction can still take
// it. Lock order: this lock before a cleanup registry's, the app initializer
// lock and the callback module's lock.
Mutex& RegistryMutex();

}  // namespace nimbus

#endif  // NIMBUS_APP_REGISTRY_LOCK_H_
