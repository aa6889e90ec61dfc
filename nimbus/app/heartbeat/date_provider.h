#ifndef NIMBUS_APP_HEARTBEAT_DATE_PROVIDER_H_
#define NIMBUS_APP_HEARTBEAT_DATE_PROVIDER_H_

#include <string>

namespace nimbus {
namespace heartbeat {

// Supplies today's date as "YYYY-MM-DD" (four-digit year, two-digit month and
// day). Dates in this form compare as texts in chronological order.
class DateProvider {
 public:
  virtual ~DateProvider() = default;
  // Must be safe to call from the heartbeat controller's thread.
  virtual std::string GetDate() const = 0;
};

// Today's date in UTC from the system clock, formatted in the classic locale.
class DateProviderImpl : public DateProvider {
 public:
  std::string GetDate() const override;
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // NIMBUS_APP_HEARTBEAT_DATE_PROVIDER_H_
