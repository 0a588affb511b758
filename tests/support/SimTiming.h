// The simulated clock for a test, through the framework's timing calls:
// paused and set to `start` microseconds for as long as it lives, running
// again afterwards.
#pragma once

#include <cstdint>

#include "HalApi.h"

namespace zyntest {

class ScopedPausedTiming {
 public:
  explicit ScopedPausedTiming(uint64_t start) {
    HALSIM_PauseTiming();
    HALSIM_RestartTiming();
    // Asynchronous: a notifier that an earlier test left signalled must not
    // hold this one up.
    HALSIM_StepTimingAsync(start);
  }
  ~ScopedPausedTiming() { HALSIM_ResumeTiming(); }
  ScopedPausedTiming(const ScopedPausedTiming&) = delete;
  ScopedPausedTiming& operator=(const ScopedPausedTiming&) = delete;
};

}  // namespace zyntest
