// StatusOut.h - small helpers shared by the operations.
#pragma once

#include <cstdint>

namespace zynlib {

// The caller's status pointer, or `scratch` when the caller passed null, so
// that neither the driver nor the host ever writes through a null status.
inline int32_t* statusOrScratch(int32_t* status, int32_t& scratch) {
  scratch = 0;
  return status != nullptr ? status : &scratch;
}

// Frame data never exceeds 64 bytes; longer lengths from the host are cut.
inline constexpr uint8_t kMaxFrameData = 64;
inline uint8_t clampFrameLength(uint8_t length) {
  return length > kMaxFrameData ? kMaxFrameData : length;
}

}  // namespace zynlib
