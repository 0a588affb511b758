// zynsim's mapping between bus frames and candump log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BusLog.h"
#include "PrintAs.h"

namespace zyntest {
namespace {

using zynsim::BusFrame;

struct LineCase {
  const char* line;  // as written, and as read back
  uint32_t messageId;
  int32_t flags;
  uint8_t length;
};
ZYN_PRINT_PARAM_AS(LineCase, param.line)

BusFrame busFrame(const LineCase& c) {
  BusFrame f;
  f.timestamp = 1'500'000;
  f.bus = 2;
  f.messageId = c.messageId;
  f.flags = c.flags;
  f.length = c.length;
  for (size_t i = 0; i < c.length && i < sizeof f.data; ++i) {
    f.data[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return f;
}

class BusFramesAsLines : public testing::TestWithParam<LineCase> {};

TEST_P(BusFramesAsLines, AreWrittenAsCandumpWritesThem) {
  EXPECT_EQ(zynsim::formatFrame(zynsim::ToLogFrame(busFrame(GetParam()))), GetParam().line);
}

TEST_P(BusFramesAsLines, ReadBackAsTheSameFrame) {
  const auto parsed = zynsim::parseLine(GetParam().line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(zynsim::MessageIdOf(*parsed), GetParam().messageId);
  EXPECT_EQ(zynsim::FlagsOf(*parsed), GetParam().flags | (GetParam().length > 8 ? 2 : 0));
  EXPECT_EQ(zynsim::BusOf(parsed->interface), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusFramesAsLines,
    testing::Values(LineCase{"(1.500000) can2 201#A0A1", 0x80000201, 0, 2},
                    LineCase{"(1.500000) can2 00000201#A0A1", 0x00000201, 0, 2},
                    LineCase{"(1.500000) can2 0C0A0403#", 0x0C0A0403, 0, 0},
                    LineCase{"(1.500000) can2 123#R", 0xC0000123, 0, 0},
                    LineCase{"(1.500000) can2 00000123#R", 0x40000123, 0, 0},
                    LineCase{"(1.500000) can2 184##1A0A1A2A3A4A5A6A7A8A9AAAB", 0x80000184,
                             HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH, 12},
                    LineCase{"(1.500000) can2 184##0A0A1A2A3A4A5A6A7A8A9AAAB", 0x80000184,
                             HAL_CAN_FD_DATALENGTH, 12},
                    // Flag 2 makes an FD frame of any length.
                    LineCase{"(1.500000) can2 184##0A0", 0x80000184, HAL_CAN_FD_DATALENGTH, 1}));

TEST(BusLogTest, TwelveBytesWithoutAnyFlagAreStillAnFdFrameWithoutTheBitRateSwitch) {
  LineCase c{"", 0x80000184, 0, 12};
  const std::string line = zynsim::formatFrame(zynsim::ToLogFrame(busFrame(c)));
  EXPECT_NE(line.find(" 184##0A0"), std::string::npos) << line;
}

struct InterfaceCase {
  const char* name;
  int32_t bus;
};
ZYN_PRINT_PARAM_AS(InterfaceCase, param.name)

class Interfaces : public testing::TestWithParam<InterfaceCase> {};

TEST_P(Interfaces, NameTheirBusByTheirNumber) {
  EXPECT_EQ(zynsim::BusOf(GetParam().name), GetParam().bus);
}

INSTANTIATE_TEST_SUITE_P(Table, Interfaces,
                         testing::Values(InterfaceCase{"can0", 0}, InterfaceCase{"can1", 1},
                                         InterfaceCase{"vcan1", 1}, InterfaceCase{"can12", 12},
                                         InterfaceCase{"slcan3", 3}, InterfaceCase{"any", 0},
                                         InterfaceCase{"can", 0}, InterfaceCase{"can99999", 0}));

TEST(BusLogTest, StampsThatGoBackKeepEveryFrameInFileOrder) {
  std::vector<zynsim::LogFrame> frames(5);
  const uint64_t own[] = {100, 300, 200, 250, 400};
  for (size_t i = 0; i < frames.size(); ++i) frames[i].timestampMicros = own[i];
  EXPECT_EQ(zynsim::ReplayStamps(frames), (std::vector<uint64_t>{100, 300, 300, 300, 400}));
  EXPECT_TRUE(zynsim::ReplayStamps({}).empty());
}

}  // namespace
}  // namespace zyntest
