// StampedFrames.h - frames whose bytes and length follow from their stamp,
// for the tests that read frames while other threads store them: a frame
// put together from two stores, or handed out with the wrong length, is
// recognised from its stamp alone.
//
//   uint8_t data[64];
//   stamped::fill(42, data);
//   stamped::whole(42, data, stamped::lengthOf(42));  // true
#pragma once

#include <cstddef>
#include <cstdint>

namespace zyntest {

// Every byte of a frame, and its length (9 to 64 bytes), follows from its
// stamp, so that a frame put together from two stores is recognised.
namespace stamped {

inline uint8_t lengthOf(uint64_t stamp) { return static_cast<uint8_t>(9 + stamp % 56); }
inline uint8_t byteOf(uint64_t stamp, size_t i) {
  return static_cast<uint8_t>(stamp >> (i % 8 * 8)) ^ static_cast<uint8_t>(i * 31 + 7);
}
inline void fill(uint64_t stamp, uint8_t (&data)[64]) {
  for (size_t i = 0; i < 64; ++i) data[i] = byteOf(stamp, i);
}
inline bool whole(uint64_t stamp, const uint8_t* data, uint8_t length) {
  if (length != lengthOf(stamp)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != byteOf(stamp, i)) return false;
  }
  return true;
}

}  // namespace stamped

}  // namespace zyntest
