// zynsim's traffic writer: bus frames as candump lines, stamped from the
// start of the simulation.
#include <gtest/gtest.h>

#include <string>

#include "CheckedOutput.h"
#include "ScratchFolder.h"
#include "TrafficLog.h"

namespace zyntest {
namespace {

using zynsim::BusFrame;
using zynsim::CheckedOutput;

// Any clock reading: the writer counts from wherever the simulation began.
constexpr uint64_t kStart = 7'654'321'000;

// The timestamp is offset from kStart, so the writer prints sinceStart in seconds: 20'000 us gives
// (0.020000). Data bytes are 0, 1, 2, … up to length, capped at the size of the data array so
// lengths over it stay in bounds.
BusFrame frame(uint64_t sinceStart, uint32_t messageId, uint8_t length, int32_t flags = 0) {
  BusFrame f;
  f.timestamp = kStart + sinceStart;
  f.messageId = messageId;
  f.length = length;
  f.flags = flags;
  for (uint8_t i = 0; i < length && i < sizeof f.data; ++i) f.data[i] = i;
  return f;
}

class TrafficLogTest : public testing::Test {
 protected:
  // Closes both outputs before reading, so everything written has reached the files.
  std::string written() {
    console.close();
    log.close();
    return ScratchFolder::read(folder / "log");
  }
  std::string shown() {
    console.close();
    return ScratchFolder::read(folder / "console");
  }

  ScratchFolder folder;
  CheckedOutput console{std::fopen((folder / "console").c_str(), "wb"), "console", true};
  CheckedOutput log{std::fopen((folder / "log").c_str(), "wb"), "log", true};
  // Each frame the writer accepts goes to both the console and the log.
  zynsim::TrafficLog traffic{kStart, &console, &log};
};

TEST_F(TrafficLogTest, StampsCountFromTheStartOfTheSimulation) {
  // 0x80000201 with 2 bytes becomes "201#0001". The 29-bit 0x0C0A0403 with no data keeps all eight
  // digits and an empty data field.
  traffic(frame(20'000, 0x80000201, 2));
  traffic(frame(1'500'000, 0x0C0A0403, 0));
  const std::string expected =
      "(0.020000) can0 201#0001\n"
      "(1.500000) can0 0C0A0403#\n";
  EXPECT_EQ(written(), expected);
  EXPECT_EQ(shown(), expected);
}

// Both 12-byte frames are uncarriable: one is remote, the other lacks the FD flag. Each is counted
// and neither is written. The 3-byte remote frame is written as "R3".
TEST_F(TrafficLogTest, AFrameNoBusCanCarryIsCountedNotWritten) {
  traffic(frame(20'000, 0xC0000123, 12));  // a remote frame of 12 bytes
  traffic(frame(20'000, 0x80000123, 12));  // 12 bytes without the FD flag
  traffic(frame(40'000, 0xC0000123, 3));
  EXPECT_EQ(traffic.uncarriable(), 2u);
  EXPECT_EQ(written(), "(0.040000) can0 123#R3\n");
}

// The recorded line keeps its bus and data, but its stamp is replaced by the simulation's
// (0.020000, not 99.000000). The pointer handed out points into `recorded`, which outlives every
// call.
TEST_F(TrafficLogTest, AReplayedFrameIsWrittenAsItsRecordedLine) {
  const auto recorded = candump::parseLine("(99.000000) can3 184##3000102");
  ASSERT_TRUE(recorded.has_value());
  BusFrame onBus = frame(20'000, 0x80000184, 3, HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH);
  onBus.bus = 3;
  traffic.setRecordedLineOf(
      [&](const BusFrame& f) { return f.messageId == onBus.messageId ? &*recorded : nullptr; });
  traffic(onBus);
  // This frame has no recorded line, so it is written from its own fields on bus 0.
  traffic(frame(40'000, 0x80000201, 1, HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH));
  EXPECT_EQ(written(), "(0.020000) can3 184##3000102\n(0.040000) can0 201##100\n");
}

// With null outputs nothing is written, but only the 9-byte remote frame is counted as
// uncarriable.
TEST(TrafficLogWithoutOutputs, WritesNothingAndStillCounts) {
  zynsim::TrafficLog traffic(kStart, nullptr, nullptr);
  traffic(frame(0, 0x80000201, 2));
  traffic(frame(0, 0xC0000201, 9));
  EXPECT_EQ(traffic.uncarriable(), 1u);
}

}  // namespace
}  // namespace zyntest
