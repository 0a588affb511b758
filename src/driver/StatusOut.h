// StatusOut.h - small helpers shared by the operations.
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

// Frame data never exceeds 64 bytes; longer lengths from the host are cut.
inline constexpr uint8_t kMaxFrameData = 64;
// A classic CAN frame carries at most 8 bytes; longer ones are CAN FD.
inline constexpr uint8_t kMaxClassicFrameData = 8;
inline uint8_t clampFrameLength(uint8_t length) {
  return length > kMaxFrameData ? kMaxFrameData : length;
}

}  // namespace zynlib
