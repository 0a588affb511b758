// Fixture for tests that run on the simulated robot: a fresh robot, a paused
// clock at 1 s, no console echo, and a driver of the test's own with empty
// maps. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "ZynLibWpiDriver.h"
#include "zynhost/SimHal.h"
#include "zynhost/Util.h"

namespace zyntest {

inline constexpr uint64_t kStartMicros = 1'000'000;

class SimRobotTest : public ::testing::Test {
 protected:
  SimRobotTest() {
    zynhost::sim::Reset();
    zynhost::sim::SetConsoleEcho(false);
    zynhost::clock::Reset();
    zynhost::clock::Pause();
    zynhost::clock::Set(kStartMicros);
  }
  ~SimRobotTest() override {
    zynhost::sim::Reset();
    zynhost::sim::SetConsoleEcho(true);
    zynhost::clock::Reset();
  }

  // The test's driver, reached through the caller's interface.
  ZYNLibDriver& driver() { return driver_; }

 private:
  zynlib::ZynLibWpiDriver driver_;
};

}  // namespace zyntest
