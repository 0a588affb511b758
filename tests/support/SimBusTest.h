// Fixture for tests that run the driver on the simulated bus: a fresh bus,
// the clock paused where it stands (start()), diagnostics recorded instead
// of printed, and a driver of the test's own with empty maps. Everything is
// put back afterwards. Only the framework's API is used, so the tests run on
// the host substitute and on the framework's own libraries alike; the HAL is
// initialised before any fixture is built (InitializeHalFirst.cpp).
#pragma once

#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "SimTiming.h"
#include "testing/ZynLibWpiTesting.h"
#include "zynsim/SimBus.h"

namespace zyntest {

// 11-bit frame IDs, as devices on the robot mostly use.
constexpr uint32_t std11(uint32_t id) { return HAL_CAN_IS_FRAME_11BIT | id; }

class SimBusTest : public ::testing::Test {
 protected:
  // The test's driver, reached through the caller's interface.
  ZYNLibDriver& driver() { return *driver_; }

  // The clock when the test started; times are compared with it.
  uint64_t start() const { return timing.start(); }

  ScopedPausedTiming timing;
  ScopedDiagnostics diagnostics;
  zynsim::SimBus bus;

 private:
  zynlib::OwnedDriver driver_ = zynlib::NewDriver();
};

}  // namespace zyntest
