// FrameBytes.h - copies of frame data, at most 64 bytes, of a length known
// only at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zynlib {

// 16 bytes that the compiler keeps in one vector register.
struct Piece16 {
  uint64_t low;
  uint64_t high;
};

// Copies `n` (0 to 64) bytes. A memcpy of a length known only at run time
// becomes a call into the C library, or `rep movs`, each of which takes
// longer to start than a CAN frame takes to copy; a loop of fixed-size
// pieces is turned back into such a call by some compilers (clang's loop
// idiom recognition). So there is no loop: two pieces of a fixed size, the
// largest power of two not above `n` (at most 32), one from the start and
// one ending at `n`, which overlap where `n` is not that size. All are
// loaded before any is stored; each becomes plain moves, the same bytes are
// written twice, and none past `n`.
//   copyFrameBytes(out, in, 12)  ->  bytes 0-7, then bytes 4-11
//   copyFrameBytes(out, in, 40)  ->  bytes 0-31, then bytes 8-39
inline void copyFrameBytes(void* to, const void* from, size_t n) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (n >= 8) {
    if (n < 16) {
      uint64_t head;
      uint64_t tail;
      std::memcpy(&head, in, 8);
      std::memcpy(&tail, in + n - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + n - 8, &tail, 8);
    } else if (n < 32) {
      Piece16 head;
      Piece16 tail;
      std::memcpy(&head, in, 16);
      std::memcpy(&tail, in + n - 16, 16);
      std::memcpy(out, &head, 16);
      std::memcpy(out + n - 16, &tail, 16);
    } else {
      // 32 bytes from each end, each in two pieces of 16.
      Piece16 a;
      Piece16 b;
      Piece16 c;
      Piece16 d;
      std::memcpy(&a, in, 16);
      std::memcpy(&b, in + 16, 16);
      std::memcpy(&c, in + n - 32, 16);
      std::memcpy(&d, in + n - 16, 16);
      std::memcpy(out, &a, 16);
      std::memcpy(out + 16, &b, 16);
      std::memcpy(out + n - 32, &c, 16);
      std::memcpy(out + n - 16, &d, 16);
    }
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
