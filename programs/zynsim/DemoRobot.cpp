/*
 * Plays a scripted robot on one bus. A SimBus listener answers each control frame the driver sends
 * with a status frame. Meanwhile run() paces cycles on the driver's notifier, sends the control
 * frames, polls the status frames through StatusPolling and, on set cycles, injects the encoder's
 * burst or silences the arm motor. devices_ holds the alive flags and reply counters that run()
 * and the listener share. A simulation device lives from before the first cycle to after the last.
 */
#include "DemoRobot.h"

#include <cinttypes>
#include <cstring>

namespace zynsim {
namespace {

constexpr uint32_t k11 = HAL_CAN_IS_FRAME_11BIT;

// The encoder's configuration frames: 0C0A0500 to 0C0A0507, collected by one
// stream session.
constexpr uint32_t kBurstId = 0x0C0A0500;
// Keeps all but the low 8 bits, so every ID from 0C0A0500 to 0C0A05FF matches kBurstId once
// masked; 0C0A0507, for example, masks to 0C0A0500.
constexpr uint32_t kBurstMask = 0x1FFFFF00;
constexpr uint8_t kBurstFrames = 8;

}  // namespace

DemoRobot::DemoRobot(ZYNLibDriver& driver, SimBus& bus, Notes& notes, uint64_t start,
                     bool printWarnings)
    : d_(driver),
      bus_(bus),
      notes_(notes),
      start_(start),
      polling_(driver, notes, printWarnings),
      devices_{
          {"Drive motor", 1, 1, k11 | 0x201, k11 | 0x181, false},
          {"Arm motor", 0, 2, k11 | 0x202, k11 | 0x182, false},
          {"Wheel encoder", 5, 3, 0x0C0A0203, 0x0C0A0403, false},
          {"ORDO B212 hub", 6, 4, k11 | 0x204, k11 | 0x184, true},
      } {}

void DemoRobot::answer(const BusFrame& f) {
  // Frames the robot injects come back through the listener too; answering only sent frames keeps
  // a status frame from being answered.
  if (f.origin != BusFrame::Origin::kSent) return;
  for (Device& dev : devices_) {
    if (!dev.alive || f.messageId != dev.controlId) continue;
    // The reply holds a counter that wraps at 256, the control frame's first two bytes, the device
    // number and 0x5A; in the 12-byte FD reply the last seven bytes stay zero.
    uint8_t status[12] = {dev.counter++, f.data[0], f.length > 1 ? f.data[1] : uint8_t{0},
                          static_cast<uint8_t>(dev.number), 0x5A};
    bus_.inject(f.bus, dev.statusId, status, dev.fdStatus ? 12 : 5,
                dev.fdStatus ? HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH : 0);
  }
}

void DemoRobot::run(int cycles) {
  // With 150 cycles the arm motor drops at cycle 75; with 1 cycle dropCycle is 0, which the loop
  // never reaches.
  const int dropCycle = cycles / 2;
  SimBus::ScopedListener devices(bus_, [this](const BusFrame& f) { answer(f); });

  for (const Device& dev : devices_) {
    d_.reportUsage(dev.deviceType, dev.number, kBus);
    polling_.watch(dev.name, dev.statusId, kBus);
  }
  publishSimDevice();

  int32_t status = 0;
  const uint32_t session = d_.canOpenStreamSession(kBus, kBurstId, kBurstMask, 16, &status);
  notes_("stream session %" PRIu32 " open for 0C0A05xx (status %" PRId32 ")", session, status);

  const int32_t notifier = d_.createNotifier();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (stopAsked_ && stopAsked_()) break;
    if (!d_.waitForNotifierAlarm(notifier, kCycleMicros)) break;
    // Set only after the alarm fired, so a stop or a failed wait leaves the count of the cycles
    // actually run.
    cyclesRun_ = cycle;
    if (cycle == dropCycle) {
      devices_[1].alive = false;
      notes_("%s drops off the bus", devices_[1].name);
    }
    if (cycle == kBurstCycle) {
      for (uint8_t i = 0; i < kBurstFrames; ++i) {
        const uint8_t config[4] = {i, 0x10, 0x20, static_cast<uint8_t>(0x30 + i)};
        bus_.inject(kBus, kBurstId + i, config, 4);
      }
    }
    for (size_t i = 0; i < devices_.size(); ++i) {
      const uint8_t control[2] = {static_cast<uint8_t>(cycle), static_cast<uint8_t>(i * 16)};
      d_.canSendMessage(kBus, devices_[i].controlId, control, 2, 0, &status);
      // A failed send is not counted as sent for that device.
      if (status == 0) polling_.countSent(i);
    }
    polling_.pollAll();
    // Read after the cycle's polling, once the burst injected earlier in this cycle has reached
    // the session.
    if (cycle == kBurstCycle) readBurst(session);
    updateSimValues(cycle);
  }
  d_.destroyNotifier(notifier);
  d_.canCloseStreamSession(session);

  DriverValue value{};
  d_.simGetValue(voltageValue_, &value);
  std::memcpy(&busVoltage_, value.payload, sizeof busVoltage_);
  d_.simFreeDevice(simDevice_);
  simDevice_ = 0;
}

void DemoRobot::readBurst(uint32_t session) {
  StreamItem items[16];
  uint32_t count = 0;
  int32_t status = 0;
  d_.canReadStreamSession(session, items, 16, &count, &status);
  notes_("stream session handed out %" PRIu32 " frames of the burst (status %" PRId32 ")", count,
         status);
  // A stream item carries the low 32 bits of the stamp; shown, as every
  // stamp zynsim prints, from the start of the simulation.
  const auto start = static_cast<uint32_t>(start_);
  for (uint32_t i = 0; i < count; ++i) {
    notes_("  %08X len %u stamp %" PRIu32 " first byte %02X", items[i].messageId,
           unsigned{items[i].length}, items[i].timestamp - start, items[i].data[0]);
  }
}

void DemoRobot::publishSimDevice() {
  simDevice_ = d_.simCreateDevice("ZYNDemo[0]");
  DriverValue zero{};
  zero.type = kValueTypeInt;
  cycleValue_ = d_.simCreateValue(simDevice_, "cycle", 0, &zero);
  zero.type = kValueTypeDouble;
  voltageValue_ = d_.simCreateValue(simDevice_, "bus voltage", 0, &zero);
}

void DemoRobot::updateSimValues(int cycle) {
  DriverValue value{};
  value.type = kValueTypeInt;
  const int32_t asInt = cycle;
  std::memcpy(value.payload, &asInt, sizeof asInt);
  d_.simSetValue(cycleValue_, &value);
  value.type = kValueTypeDouble;
  // Falls by 0.002 each cycle: 12.6 - 0.002 * 150 gives 12.3 at cycle 150.
  const double volts = 12.6 - 0.002 * cycle;
  std::memcpy(value.payload, &volts, sizeof volts);
  d_.simSetValue(voltageValue_, &value);
}

}  // namespace zynsim
