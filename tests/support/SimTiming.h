// The simulated clock for a test, through the framework's timing calls:
// paused for as long as it lives, running again afterwards.
//
// The clock is not set: the framework offers no call that sets it. Instead
// the test reads where it stands, and compares every time with that:
//
//   ScopedPausedTiming timing;
//   HALSIM_StepTiming(250);
//   EXPECT_EQ(WPI_Now(), timing.start() + 250);
#pragma once

#include <cstdint>

#include "HalApi.h"

namespace zyntest {

class ScopedPausedTiming {
 public:
  // Pauses the clock, waits until every notifier already signalled is
  // acknowledged (a step of 0 fires nothing), and records the clock.
  ScopedPausedTiming() : start_(pauseAndSettle()) {}
  ~ScopedPausedTiming() { HALSIM_ResumeTiming(); }
  ScopedPausedTiming(const ScopedPausedTiming&) = delete;
  ScopedPausedTiming& operator=(const ScopedPausedTiming&) = delete;

  // The clock when this took over.
  uint64_t start() const { return start_; }

 private:
  static uint64_t pauseAndSettle() {
    HALSIM_PauseTiming();
    HALSIM_StepTiming(0);
    return HAL_GetMonotonicTime();
  }

  const uint64_t start_;
};

}  // namespace zyntest
