// Fixture for tests that run the driver on the simulated bus: a fresh bus,
// the clock paused at 1 s, diagnostics recorded instead of printed, and a
// driver of the test's own with empty maps. Everything is put back
// afterwards. Only the framework's API is used, so the tests run on the
// host substitute and on the framework's own libraries alike.
#pragma once

#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "SimTiming.h"
#include "ZynLibWpiDriver.h"
#include "zynsim/SimBus.h"

namespace zyntest {

inline constexpr uint64_t kStartMicros = 1'000'000;

// 11-bit frame IDs, as devices on the robot mostly use.
constexpr uint32_t std11(uint32_t id) { return HAL_CAN_IS_FRAME_11BIT | id; }

class SimBusTest : public ::testing::Test {
 protected:
  SimBusTest() { HAL_Initialize(500, 0); }

  // The test's driver, reached through the caller's interface.
  ZYNLibDriver& driver() { return driver_; }

  ScopedPausedTiming timing{kStartMicros};
  ScopedDiagnostics diagnostics;
  zynsim::SimBus bus;

 private:
  zynlib::ZynLibWpiDriver driver_;
};

}  // namespace zyntest
