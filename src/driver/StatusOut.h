// StatusOut.h - where an operation writes its status.
#pragma once

#include <cstdint>

namespace zynlib {

// Where an operation writes its status: the caller's pointer, or `scratch`
// when the caller passed null, so that neither the driver nor the host ever
// writes through a null status. Either way it starts at 0: a host need not
// write the status on success (the framework's simulation leaves it alone
// unless a bus callback reports an error), and a caller's stale status must
// never make a call that succeeded look failed.
inline int32_t* clearedStatus(int32_t* status, int32_t& scratch) {
  int32_t* out = status != nullptr ? status : &scratch;
  *out = 0;
  return out;
}

}  // namespace zynlib
