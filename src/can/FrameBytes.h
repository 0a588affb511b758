// FrameBytes.h - copies of frame data, at most 64 bytes, of a length known
// only at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zynlib {

// Copies `n` (0 to 64) bytes. Compilers turn a plain memcpy of a variable
// length into `rep movs`, whose start-up costs more than the whole copy of
// a CAN frame; fixed-size pieces become plain moves. The pieces overlap
// where `n` is not a multiple of their size, which writes the same bytes
// twice and never a byte past `n`.
//   copyFrameBytes(out, in, 12)  ->  bytes 0-7, then bytes 4-11
inline void copyFrameBytes(void* to, const void* from, size_t n) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) std::memcpy(out + i, in + i, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(out, in, 2);
    std::memcpy(out + n - 2, in + n - 2, 2);
  } else if (n == 1) {
    *out = *in;
  }
}

}  // namespace zynlib
