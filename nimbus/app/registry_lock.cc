#include "nimbus/app/registry_lock.h"

#include "base/no_destructor.h"

namespace nimbus {

Mutex& RegistryMutex() {
  // Deliberately leaked: heartbeat threads may still log or read the user
  // agent while the process exits.
  // Recursive: App::Create holds it while RegisterApp and LookupApp take it again.
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
  return *mutex;
}

}  // namespace nimbus
