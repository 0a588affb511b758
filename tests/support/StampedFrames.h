// StampedFrames.h - frames whose bytes and length follow from their stamp,
// for the tests that read frames while other threads store them: a frame
// put together from two stores, or handed out with the wrong length, is
// recognised from its stamp alone.
//
//   uint8_t data[64];
//   stamped::fill(42, data);
//   stamped::whole(42, data, stamped::lengthOf(42));  // true
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "HalApi.h"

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

// A host receive for HALSIM_RegisterCanReceiveMessageCallback whose stamps
// only grow: on a thread that set tFresh, a fresh stamped frame with the next
// stamp; on any other, no frame (HAL_ERR_CANMessageNotFound), so that the
// driver falls back to its cache.
inline std::atomic<uint64_t> gNextStamp{1};
inline thread_local bool tFresh = false;
inline void receiveGrowing(const char*, void*, int32_t, uint32_t, HalTimedFrame* frame,
                           int32_t* status) {
  *frame = HalTimedFrame{};
  if (!tFresh) {
    *status = HAL_ERR_CANMessageNotFound;
    return;
  }
  const uint64_t stamp = gNextStamp.fetch_add(1);
  frame->timestamp = stamp;
  frame->frame.length = lengthOf(stamp);
  uint8_t data[64];
  fill(stamp, data);
  std::memcpy(frame->frame.data, data, 64);
  *status = 0;
}

}  // namespace stamped

}  // namespace zyntest
