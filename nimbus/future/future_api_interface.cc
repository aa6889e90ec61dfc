/*
 * Defines once what the header only declares: the invalid-handle message and the destructor.
 */
#include "nimbus/future/future_api_interface.h"

namespace nimbus {

const char kFutureErrorMessageInvalid[] = "Invalid Future";

namespace detail {

FutureApiInterface::~FutureApiInterface() = default;

}  // namespace detail
}  // namespace nimbus
