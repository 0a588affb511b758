// zynsim's demo robot, run for a number of cycles on the library zynsim
// loads, and looked at: its traffic, its stamps, its devices' counts, its
// notes and warnings, and what it publishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "DemoRobot.h"
#include "SimulationTest.h"

namespace zyntest {
namespace {

using zynsim::BusFrame;
using zynsim::DemoRobot;
using zynsim::kCycleMicros;

// The IDs the demo robot uses on the bus: control IDs are the frames it sends each cycle, and
// status IDs are the answers it gets back. The encoder has only a control ID here. Tests match
// frames by the exact ID.
constexpr uint32_t kDriveControl = 0x80000201;
constexpr uint32_t kDriveStatus = 0x80000181;
constexpr uint32_t kArmControl = 0x80000202;
constexpr uint32_t kArmStatus = 0x80000182;
constexpr uint32_t kEncoderControl = 0x0C0A0203;
constexpr uint32_t kHubControl = 0x80000204;
constexpr uint32_t kHubStatus = 0x80000184;

// Each test gets a fresh robot that shares the fixture's driver, bus, note sink and start time.
// Cycle k of a run is therefore stamped one cycle per step after start, with cycle 1 one cycle
// after it.
class DemoRobotTest : public SimulationTest {
 protected:
  // Hands the run to the fixture's fastForward, so the cycles run against the fixture's clock,
  // which the stamp checks compare with cycleTime.
  void runFor(int cycles) {
    fastForward([&] { robot.run(cycles); });
  }

  // Narrows every frame the bus has seen, sent or answered, to one exact ID in bus order. An ID
  // never seen gives an empty vector.
  std::vector<BusFrame> framesWithId(uint32_t messageId) const {
    std::vector<BusFrame> found;
    for (const BusFrame& f : framesOnTheBus()) {
      if (f.messageId == messageId) found.push_back(f);
    }
    return found;
  }

  // Control cycle k runs at start + k * 20 ms.
  uint64_t cycleTime(int k) const { return start + static_cast<uint64_t>(k) * kCycleMicros; }

  // The robot is built with printWarnings false, yet the timeout warning still reaches the
  // fixture's diagnostics, as the second test checks.
  DemoRobot robot{driver(), bus, noteSink, start, /*printWarnings=*/false};
};

TEST_F(DemoRobotTest, EveryCycleSendsEachDeviceItsControlFrameAndTheLiveOnesAnswer) {
  constexpr int kCycles = 12;
  runFor(kCycles);
  for (uint32_t control : {kDriveControl, kArmControl, kEncoderControl, kHubControl}) {
    const auto sent = framesWithId(control);
    // std::hex puts the failing control ID in hexadecimal into the failure message.
    ASSERT_EQ(sent.size(), static_cast<size_t>(kCycles)) << std::hex << control;
    for (int k = 1; k <= kCycles; ++k) {
      EXPECT_EQ(sent[k - 1].origin, BusFrame::Origin::kSent);
      EXPECT_EQ(sent[k - 1].timestamp, cycleTime(k));
      // The first data byte carries the cycle number, so entry k - 1 of the list is the robot's
      // cycle k.
      EXPECT_EQ(sent[k - 1].data[0], k);
    }
  }
  const auto drive = framesWithId(kDriveStatus);
  // The drive answers on every cycle, and each answer is stamped with the stamp of the cycle that
  // asked for it.
  ASSERT_EQ(drive.size(), static_cast<size_t>(kCycles));
  EXPECT_EQ(drive.back().timestamp, cycleTime(kCycles));
  EXPECT_EQ(drive.back().length, 5);
  // The hub answers in CAN FD with the bit-rate switch.
  const auto hub = framesWithId(kHubStatus);
  ASSERT_EQ(hub.size(), static_cast<size_t>(kCycles));
  EXPECT_EQ(hub.front().length, 12);
  EXPECT_EQ(hub.front().flags, HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH);
  // The arm drops off the bus at cycle 12 / 2 and answers no more.
  EXPECT_EQ(framesWithId(kArmStatus).size(), 5u);

  // The devices are checked by index in a fixed order. For every device, sent counts control
  // frames whether or not an answer came.
  const auto& devices = robot.devices();
  ASSERT_EQ(devices.size(), 4u);
  for (const auto& d : devices) {
    EXPECT_EQ(d.sent, static_cast<uint64_t>(kCycles)) << d.name;
  }
  EXPECT_EQ(devices[0].name, "Drive motor");
  EXPECT_EQ(devices[0].received, static_cast<uint64_t>(kCycles));
  EXPECT_EQ(devices[0].lastStatus, 0);
  EXPECT_EQ(devices[0].lastStamp, cycleTime(kCycles));
  EXPECT_EQ(devices[1].name, "Arm motor");
  EXPECT_EQ(devices[1].received, 5u);
  // lastStamp stays at the arm's last answer, cycle 5. lastStatus holds the timeout that the later
  // polls got, and lastCode holds the result code it became.
  EXPECT_EQ(devices[1].lastStamp, cycleTime(5));
  EXPECT_EQ(devices[1].lastStatus, HAL_ERR_CANReceiveTimeout);
  EXPECT_EQ(devices[1].lastCode, 2);
  EXPECT_EQ(devices[2].received, static_cast<uint64_t>(kCycles));
  EXPECT_EQ(devices[3].received, static_cast<uint64_t>(kCycles));
}

TEST_F(DemoRobotTest, ALostDeviceIsReportedOnceWhenItsFrameIsFirstTooOld) {
  // 40 cycles make the arm's silence, from cycle 6 on, outlast the 100 ms limit by far. Every
  // later poll still finds the frame old, so a single note proves the note is not repeated.
  runFor(40);
  EXPECT_TRUE(noted("Arm motor drops off the bus"));
  const auto timeout = std::find_if(notes.begin(), notes.end(), [](const std::string& n) {
    // rfind with a start position of 0 is a starts-with test.
    return n.rfind("Arm motor (status frame 182) timed out", 0) == 0;
  });
  ASSERT_NE(timeout, notes.end());
  // The note must carry both the HAL status and the result code it was turned into.
  EXPECT_NE(timeout->find("status -1154 -> result code 2"), std::string::npos) << *timeout;
  // Counting every note that contains "timed out" catches a repeat note on any later cycle.
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("timed out") != n.npos; }),
            1);
  // Noted at the first cycle whose poll found the last frame older than
  // 100 ms, and not before.
  const uint64_t lastFrame = framesWithId(kArmStatus).back().timestamp;
  // noteTimes runs parallel to notes, so the iterator's offset picks the time of the same note.
  const uint64_t notedAt = noteTimes[timeout - notes.begin()];
  // With the last frame at cycle 5, a note at cycle 11 is 120 ms after it and the cycle before is
  // 100 ms after it, so both checks pass. A note at cycle 10 would fail the first check, and one
  // at cycle 12 would fail the second.
  EXPECT_GT(notedAt - lastFrame, 100'000u);
  EXPECT_LE(notedAt - kCycleMicros - lastFrame, 100'000u);

  // The diagnostics also hold other kinds, such as console lines, so only warnings are kept here.
  std::vector<Diagnostic> warnings;
  for (const Diagnostic& d : diagnostics.all()) {
    if (d.kind == Diagnostic::Kind::kWarning) warnings.push_back(d);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, HAL_ERR_CANReceiveTimeout);
  // The warning's details start with the note's text, followed by ": " and the rest.
  EXPECT_EQ(warnings[0].details.rfind("Arm motor (status frame 182) timed out: ", 0), 0u)
      << warnings[0].details;
}

TEST_F(DemoRobotTest, TheEncodersBurstComesOutOfTheStreamSession) {
  // Running exactly to kBurstCycle makes the burst fall on the last cycle that runs.
  runFor(DemoRobot::kBurstCycle);
  EXPECT_TRUE(noted("stream session handed out 8 frames of the burst (status 0)"));
  // Stamps shown from the start of the simulation.
  const uint64_t burstAt = cycleTime(DemoRobot::kBurstCycle) - start;
  for (int i = 0; i < 8; ++i) {
    // Each note line has ID 0C0A0500 plus i, length 4, the burst stamp and first byte i. The "%d"
    // after the "0" only fits while i stays below 10.
    char line[80];
    std::snprintf(line, sizeof line, "  0C0A050%d len 4 stamp %llu first byte 0%d", i,
                  static_cast<unsigned long long>(burstAt), i);
    EXPECT_TRUE(noted(line)) << line;
    // On the bus, each burst ID appears once, stamped at the burst cycle's absolute time, while
    // the note shows that time relative to start.
    const auto burst = framesWithId(0x0C0A0500u + i);
    ASSERT_EQ(burst.size(), 1u);
    EXPECT_EQ(burst[0].timestamp, cycleTime(DemoRobot::kBurstCycle));
  }
  EXPECT_TRUE(bus.sessions().empty()) << "the session is closed after the run";
}

TEST_F(DemoRobotTest, ARunTooShortForTheScenarioLosesNoDevice) {
  // One cycle comes before both the arm's drop and the burst cycle. So every device answered once
  // with status 0, and the only diagnostics are console lines.
  runFor(1);
  for (const auto& d : robot.devices()) {
    EXPECT_EQ(d.received, 1u) << d.name;
    EXPECT_EQ(d.lastStatus, 0) << d.name;
  }
  EXPECT_FALSE(noted("drops off"));
  EXPECT_FALSE(noted("burst"));
  for (const Diagnostic& d : diagnostics.all()) {
    EXPECT_EQ(d.kind, Diagnostic::Kind::kConsoleLine) << d.details;
  }
}

// A stop asked for (a signal, an output that went away) ends the run after
// the cycle in progress: every cycle run is whole, and what the run opened
// is released as after its last cycle.
TEST_F(DemoRobotTest, AStopAskedForEndsTheRunAfterItsCycle) {
  int asked = 0;
  // asked counts the predicate's calls. The fourth call is the first to return true, and the run
  // stops with 3 cycles run out of the 150 asked for.
  robot.stopWhen([&] { return ++asked > 3; });
  runFor(150);
  EXPECT_EQ(robot.cyclesRun(), 3);
  for (const auto& d : robot.devices()) {
    EXPECT_EQ(d.sent, 3u) << d.name;
    EXPECT_EQ(d.received, 3u) << d.name << ": each cycle ran whole";
  }
  EXPECT_EQ(framesWithId(kDriveControl).size(), 3u);
  // A zero handle for the device's name shows that the simulation device was also freed after the
  // early stop.
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("ZYNDemo[0]"), 0) << "the simulation device is freed";
}

TEST_F(DemoRobotTest, PublishesAFallingBusVoltageAndReleasesWhatItOpened) {
  runFor(25);
  // The voltage falls by 0.002 per cycle from 12.6, so after 25 cycles it is 12.6 - 0.05 = 12.55,
  // compared within a few ulps.
  EXPECT_DOUBLE_EQ(robot.busVoltage(), 12.6 - 0.002 * 25);
  EXPECT_TRUE(bus.sessions().empty());
  // A next notifier timeout of UINT64_MAX means no notifier is left armed once the run ends.
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "a notifier is still armed";
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("ZYNDemo[0]"), 0) << "the simulation device is not freed";
}

TEST_F(DemoRobotTest, TwoRunsPutTheSameTrafficOnTheBusFromTheirStart) {
  using Seen = std::tuple<uint64_t, uint32_t, int32_t, std::vector<uint8_t>>;
  // seen reduces each frame to its time since a given start, its ID, flags and payload bytes, so
  // the two runs compare without their absolute stamps.
  const auto seen = [](const std::vector<BusFrame>& frames, uint64_t from) {
    std::vector<Seen> out;
    for (const BusFrame& f : frames) {
      out.emplace_back(f.timestamp - from, f.messageId, f.flags,
                       std::vector<uint8_t>(f.data, f.data + f.length));
    }
    return out;
  };
  runFor(30);
  const auto first = framesOnTheBus();
  // The second robot starts wherever the clock stands after the first run, which the EXPECT_GT
  // requires to be later than start.
  const uint64_t secondStart = WPI_Now();
  DemoRobot again(driver(), bus, noteSink, secondStart, false);
  fastForward([&] { again.run(30); });
  const auto all = framesOnTheBus();
  // The bus still holds the first run's frames, so the second run's frames are those past
  // first.size().
  const std::vector<BusFrame> second(all.begin() + static_cast<long>(first.size()), all.end());
  EXPECT_GT(secondStart, start);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(seen(second, secondStart), seen(first, start));
}

}  // namespace
}  // namespace zyntest
