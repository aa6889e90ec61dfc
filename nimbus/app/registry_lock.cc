#include "nimbus/app/registry_lock.h"

namespace nimbus {

Mutex& RegistryMutex() {
  // Deliberately leaked: heartbeat threads may still log or read the user
  // agent while the process exits.
  static Mutex* const mutex = new Mutex(Mutex::kModeRecursive);
  return *mutex;
}

}  // namespace nimbus
