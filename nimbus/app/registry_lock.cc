#include "nimbus/app/registry_lock.h"

#include "nimbus/app/runtime/no_destructor.h"

namespace nimbus {

Mutex& RegistryMutex() {
  // Deliberately leaked: heartbeat threads may still log or read the user
  // agent while the process exits.
  static NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

}  // namespace nimbus
