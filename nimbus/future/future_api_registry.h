// The process-wide registry of future APIs by owner.
//
// A module that has no object of its own to keep its future API in can ask
// for "the" API of some owner address (for example its App): the first call
// creates it, later calls return the same one, until it is released.
//
// Thread safety: both calls may be made from any thread; they are serialised
// by one process-wide recursive lock, which is never destroyed.
#ifndef NIMBUS_FUTURE_FUTURE_API_REGISTRY_H_
#define NIMBUS_FUTURE_FUTURE_API_REGISTRY_H_

#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus {

// Returns the future API registered for `owner`, creating it with
// `function_count` slots when there is none (a later call's count is
// ignored). The registry owns the API; it stays valid until
// `ReleaseFutureApi(owner)`.
ReferenceCountedFutureImpl* AllocateFutureApi(const void* owner, int function_count);

// Deletes the owner's future API at once (with the warnings for futures still
// alive) and forgets the owner. Does nothing for an unknown owner.
void ReleaseFutureApi(const void* owner);

}  // namespace nimbus

#endif  // NIMBUS_FUTURE_FUTURE_API_REGISTRY_H_
