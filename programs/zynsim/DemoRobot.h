// DemoRobot.h - zynsim's built-in robot: four simulated CAN devices on bus 0
// and a caller that drives them through the driver, as a device library
// would.
//
// Each control cycle (20 ms, paced by the driver's notifier) the caller
// sends every device a control frame and polls its status frame
// (StatusPolling.h); each device answers its control frame with a status
// frame, the ORDO hub with a 12-byte CAN FD one. The scenario:
//   - cycle 10: the wheel encoder dumps its configuration, 8 frames
//     0C0A0500 to 0C0A0507, which a stream session collects;
//   - cycle N/2: the arm motor drops off the bus, and its status frame times
//     out 100 ms later;
//   - every cycle: a simulation device "ZYNDemo[0]" publishes the cycle and
//     a falling bus voltage.
//
// zynsim's main runs it for --cycles (default 150) and prints the summary;
// the demo robot's tests run it for N cycles and look at what it did.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Notes.h"
#include "StatusPolling.h"
#include "ZYNLibDriver.h"
#include "zynsim/SimBus.h"

namespace zynsim {

class DemoRobot {
 public:
  static constexpr int kDefaultCycles = 150;
  static constexpr int kBurstCycle = 10;
  static constexpr int32_t kBus = 0;

  // `start` is the clock reading that zynsim's stamps count from.
  // `printWarnings` is passed on to the driver's sendWarning.
  DemoRobot(ZYNLibDriver& driver, SimBus& bus, Notes& notes, uint64_t start, bool printWarnings);

  // Runs `cycles` control cycles, each on the driver's notifier, and then
  // releases what it opened (notifier, session, simulation device). The
  // clock must be stepped (or running) meanwhile.
  void run(int cycles);

  // Checked before each cycle: once it returns true, run() ends after the
  // cycle in progress, as when its cycles are done.
  void stopWhen(std::function<bool()> asked) { stopAsked_ = std::move(asked); }

  // The control cycles run() ran.
  int cyclesRun() const { return cyclesRun_; }

  // The devices' status frames, in the order above: drive motor, arm motor,
  // wheel encoder, ORDO hub.
  const std::vector<WatchedFrame>& devices() const { return polling_.watched(); }

  // The bus voltage the simulation device showed last, read back through
  // the driver before the device was freed.
  double busVoltage() const { return busVoltage_; }

 private:
  struct Device {
    const char* name;
    int32_t deviceType;
    int32_t number;
    uint32_t controlId;
    uint32_t statusId;
    bool fdStatus;
    bool alive = true;
    uint8_t counter = 0;
  };

  void answer(const BusFrame& frame);
  void readBurst(uint32_t session);
  void publishSimDevice();
  void updateSimValues(int cycle);

  ZYNLibDriver& d_;
  SimBus& bus_;
  Notes& notes_;
  uint64_t start_;
  StatusPolling polling_;
  std::vector<Device> devices_;
  int32_t simDevice_ = 0;
  int32_t cycleValue_ = 0;
  int32_t voltageValue_ = 0;
  double busVoltage_ = 0;
  std::function<bool()> stopAsked_;
  int cyclesRun_ = 0;
};

}  // namespace zynsim
