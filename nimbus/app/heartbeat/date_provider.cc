#include "nimbus/app/heartbeat/date_provider.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "base/no_destructor.h"
#include "nimbus/runtime/mutex.h"

namespace nimbus {
namespace heartbeat {
namespace {

// Breaks `now` down into UTC. std::gmtime may share one buffer between
// threads; the copy is taken under a lock.
bool ToUtc(std::time_t now, std::tm* out) {
  static kinly::NoDestructor<Mutex> mutex(Mutex::kModeNonRecursive);
  MutexLock lock(*mutex);
  const std::tm* utc = std::gmtime(&now);
  if (utc == nullptr) return false;
  *out = *utc;
  return true;
}

}  // namespace

std::string DateProviderImpl::GetDate() const {
  std::tm utc = {};
  if (!ToUtc(std::time(nullptr), &utc)) return std::string();
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&utc, "%Y-%m-%d");
  return text.str();
}

}  // namespace heartbeat
}  // namespace nimbus
