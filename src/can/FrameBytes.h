// FrameBytes.h - copies of frame data, at most 64 bytes, of a length known
// only at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zynlib {

// Copies `n` (0 to 64) bytes. A memcpy of a length known only at run time
// becomes a call into the C library, or `rep movs`, each of which takes
// longer to start than a CAN frame takes to copy; a loop of fixed-size
// pieces is turned back into such a call by some compilers (clang's loop
// idiom recognition). So there is no loop: two pieces of a fixed size, the
// largest power of two not above `n` (at most 32), one from the start and
// one ending at `n`, which overlap where `n` is not that size. Each becomes
// plain moves, the same bytes are written twice, and none past `n`.
//   copyFrameBytes(out, in, 12)  ->  bytes 0-7, then bytes 4-11
//   copyFrameBytes(out, in, 40)  ->  bytes 0-31, then bytes 8-39
inline void copyFrameBytes(void* to, const void* from, size_t n) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (n >= 16) {
    if (n >= 32) {
      unsigned char head[32];
      unsigned char tail[32];
      std::memcpy(head, in, 32);
      std::memcpy(tail, in + n - 32, 32);
      std::memcpy(out, head, 32);
      std::memcpy(out + n - 32, tail, 32);
    } else {
      unsigned char head[16];
      unsigned char tail[16];
      std::memcpy(head, in, 16);
      std::memcpy(tail, in + n - 16, 16);
      std::memcpy(out, head, 16);
      std::memcpy(out + n - 16, tail, 16);
    }
  } else if (n >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else if (n >= 2) {
    uint16_t head;
    uint16_t tail;
    std::memcpy(&head, in, 2);
    std::memcpy(&tail, in + n - 2, 2);
    std::memcpy(out, &head, 2);
    std::memcpy(out + n - 2, &tail, 2);
  } else if (n == 1) {
    *out = *in;
  }
}

}  // namespace zynlib
