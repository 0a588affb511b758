// zynsim's mapping between frames on the simulated bus and candump log
// frames, and between a log's interface names and buses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BusLog.h"
#include "CanFrameRules.h"
#include "PrintAs.h"

namespace zyntest {
namespace {

using candump::LogFrame;
using zynsim::BusFrame;

// One row of the table below: the line is compared with what the writer produces and is also
// parsed back, so each row checks both directions.
struct LineCase {
  const char* line;  // as written, and as read back
  uint32_t messageId;
  int32_t flags;
  uint8_t length;
};
ZYN_PRINT_PARAM_AS(LineCase, param.line)

BusFrame busFrame(uint32_t messageId, int32_t flags, uint8_t length) {
  BusFrame f;
  f.timestamp = 1'500'000;
  f.bus = 2;
  f.messageId = messageId;
  f.flags = flags;
  f.length = length;
  // A remote frame is left without payload bytes, since its line shows only a length, as in
  // "123#R3".
  if (!canframe::IsRemote(messageId)) {
    // The bound on sizeof f.data keeps the fill in range when EveryFrame asks for lengths up to
    // 255. The bytes run A0, A1, … which is why two bytes are written as "A0A1".
    for (size_t i = 0; i < length && i < sizeof f.data; ++i) {
      f.data[i] = static_cast<uint8_t>(0xA0 + i);
    }
  }
  return f;
}

class BusFramesAsLines : public testing::TestWithParam<LineCase> {};

TEST_P(BusFramesAsLines, AreWrittenAsCandumpWritesThem) {
  const auto& c = GetParam();
  // ToLogFrame returns an empty optional for a frame the bus cannot carry, so a missing line fails
  // here before formatting.
  const auto line = zynsim::ToLogFrame(busFrame(c.messageId, c.flags, c.length));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(candump::formatFrame(*line), c.line);
}

TEST_P(BusFramesAsLines, ReadBackAsTheSameFrame) {
  const auto parsed = candump::parseLine(GetParam().line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(candump::MessageIdOf(*parsed), GetParam().messageId);
  EXPECT_EQ(candump::FlagsOf(*parsed), GetParam().flags);
  // A default BusNames takes the bus from the interface's own number, so "can2" gives 2 with
  // nothing mapped.
  EXPECT_EQ(zynsim::BusNames().busOf(parsed->interface), 2);
}

// The table pairs 0x80000201 with the three-digit form "201" and 0x00000201 with the eight-digit
// form "00000201". In the FD rows, flag digit 1 after "##" goes with DATALENGTH plus
// BITRATESWITCH, and 0 with DATALENGTH alone. Twelve payload bytes are written as A0 through AB.
INSTANTIATE_TEST_SUITE_P(
    Table, BusFramesAsLines,
    testing::Values(LineCase{"(1.500000) can2 201#A0A1", 0x80000201, 0, 2},
                    LineCase{"(1.500000) can2 00000201#A0A1", 0x00000201, 0, 2},
                    LineCase{"(1.500000) can2 0C0A0403#", 0x0C0A0403, 0, 0},
                    LineCase{"(1.500000) can2 123#R", 0xC0000123, 0, 0},
                    LineCase{"(1.500000) can2 123#R3", 0xC0000123, 0, 3},
                    LineCase{"(1.500000) can2 00000123#R8", 0x40000123, 0, 8},
                    LineCase{"(1.500000) can2 184##1A0A1A2A3A4A5A6A7A8A9AAAB", 0x80000184,
                             HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH, 12},
                    LineCase{"(1.500000) can2 184##0A0A1A2A3A4A5A6A7A8A9AAAB", 0x80000184,
                             HAL_CAN_FD_DATALENGTH, 12},
                    // Flag 2 makes an FD frame of any length.
                    LineCase{"(1.500000) can2 184##0A0", 0x80000184, HAL_CAN_FD_DATALENGTH, 1}));

// Every form of ID, every combination of the HAL's flags and every length:
// a frame the bus can carry is written as a line that reads back as the
// same frame, as the bus carries it; any other frame has no line.
struct Form {
  const char* name;
  uint32_t messageId;
  int32_t flags;
  // Counts the lengths from 0 to 255 that produce a line: 9 for classic (0 to 8), 65 for CAN FD (0
  // to 64), and 0 for a remote frame marked FD.
  int lengthsWritten;  // of 0 to 255
};
ZYN_PRINT_PARAM_AS(Form, param.name)

class EveryFrame : public testing::TestWithParam<Form> {};

TEST_P(EveryFrame, IsWrittenOnlyIfTheBusCanCarryItAndReadsBackAsTheSameFrame) {
  const Form form = GetParam();
  int written = 0;
  // Every length a uint8_t can hold is tried, so both the limits and everything past them are
  // checked for each form.
  for (int length = 0; length <= 255; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const BusFrame f = busFrame(form.messageId, form.flags, static_cast<uint8_t>(length));
    const auto line = zynsim::ToLogFrame(f);
    // BusCanCarry is the rule the writer must agree with: a frame it refuses must have no line,
    // and a frame it accepts must round-trip.
    if (!canframe::BusCanCarry(f.messageId, f.length, f.flags)) {
      EXPECT_FALSE(line.has_value()) << candump::formatFrame(*line);
      continue;
    }
    ASSERT_TRUE(line.has_value());
    ++written;
    const std::string text = candump::formatFrame(*line);
    const auto back = candump::parseLine(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(candump::MessageIdOf(*back), f.messageId) << text;
    // A classic frame has no bit-rate switch on the wire.
    const int32_t carried = canframe::IsFd(f.flags, f.length)
                                ? HAL_CAN_FD_DATALENGTH | (f.flags & HAL_CAN_FD_BITRATESWITCH)
                                : 0;
    EXPECT_EQ(candump::FlagsOf(*back), carried) << text;
    EXPECT_EQ(back->length, f.length) << text;
    // A remote frame carries no bytes, so only its length is compared.
    if (!back->remote) {
      EXPECT_EQ(std::memcmp(back->data, f.data, f.length), 0) << text;
    }
    // The 1,500,000 microseconds set by busFrame must survive the text form "(1.500000)" exactly.
    EXPECT_EQ(back->timestampMicros, f.timestamp) << text;
    EXPECT_EQ(zynsim::BusNames().busOf(back->interface), f.bus) << text;
  }
  // Confirms that the whole range of 0 to 255 accepted exactly the expected number of lengths for
  // this form.
  EXPECT_EQ(written, form.lengthsWritten);
}

// The flags column follows the names: 1 is the bit-rate switch, 2 is FD and 3 is both.
INSTANTIATE_TEST_SUITE_P(
    FormsAndFlags, EveryFrame,
    testing::Values(
        // Classic frames carry 0 to 8 bytes, CAN FD frames 0 to 64, remote
        // frames 0 to 8 and never as CAN FD. The bit-rate switch alone
        // makes no CAN FD frame.
        Form{"11-bit", 0x80000123, 0, 9}, Form{"11-bit, bit-rate switch", 0x80000123, 1, 9},
        Form{"11-bit, FD", 0x80000123, 2, 65},
        Form{"11-bit, FD and bit-rate switch", 0x80000123, 3, 65}, Form{"29-bit", 0x0C0A0403, 0, 9},
        Form{"29-bit, bit-rate switch", 0x0C0A0403, 1, 9}, Form{"29-bit, FD", 0x0C0A0403, 2, 65},
        Form{"29-bit, FD and bit-rate switch", 0x0C0A0403, 3, 65},
        Form{"11-bit remote", 0xC0000123, 0, 9},
        Form{"11-bit remote, bit-rate switch", 0xC0000123, 1, 9},
        Form{"11-bit remote, FD", 0xC0000123, 2, 0},
        Form{"11-bit remote, FD and bit-rate switch", 0xC0000123, 3, 0},
        Form{"29-bit remote", 0x4C0A0403, 0, 9},
        Form{"29-bit remote, bit-rate switch", 0x4C0A0403, 1, 9},
        Form{"29-bit remote, FD", 0x4C0A0403, 2, 0},
        Form{"29-bit remote, FD and bit-rate switch", 0x4C0A0403, 3, 0}));

// Length 12 on a remote frame is refused whether or not the FD flag is set, because remote frames
// stop at 8 and are never CAN FD.
TEST(BusLogTest, ARemoteFrameAboveEightBytesHasNoLine) {
  // It once came out as "123#R<", which no reader takes.
  EXPECT_FALSE(zynsim::ToLogFrame(busFrame(0xC0000123, 0, 12)).has_value());
  EXPECT_FALSE(zynsim::ToLogFrame(busFrame(0xC0000123, HAL_CAN_FD_DATALENGTH, 12)).has_value());
}

// For the short form only the low 11 bits are shown. For example, 0xC000F201 keeps 0xF201 & 0x7FF
// = 0x201, giving "201". The 29-bit form is always eight zero-padded digits.
TEST(BusLogTest, IdTextShowsTheIdentifierInItsForm) {
  EXPECT_EQ(zynsim::IdText(0x80000201), "201");
  EXPECT_EQ(zynsim::IdText(0xC000F201), "201");
  EXPECT_EQ(zynsim::IdText(0x0C0A0403), "0C0A0403");
  EXPECT_EQ(zynsim::IdText(0x00000201), "00000201");
}

// --- what the HAL cannot carry

struct UncarriedCase {
  const char* line;
  // A bitmask of the kUncarried constants for what the line holds that the HAL's frame cannot; 0
  // means nothing is lost.
  unsigned parts;
};
ZYN_PRINT_PARAM_AS(UncarriedCase, param.line)

class Uncarried : public testing::TestWithParam<UncarriedCase> {};

TEST_P(Uncarried, IsNamed) {
  const auto f = candump::parseLine(GetParam().line);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(zynsim::UncarriedParts(*f), GetParam().parts);
}

// Flag digits 0, 1, 4 and 5 lose nothing. Digits 2 and 3 lose the error-state bit, 8 loses the
// reserved bit, and F loses both. A "_E" or "_9" length suffix counts as a DLC loss.
INSTANTIATE_TEST_SUITE_P(
    Lines, Uncarried,
    testing::Values(
        UncarriedCase{"(1.000000) can0 123#11", 0}, UncarriedCase{"(1.000000) can0 123##011", 0},
        UncarriedCase{"(1.000000) can0 123##111", 0}, UncarriedCase{"(1.000000) can0 123##411", 0},
        UncarriedCase{"(1.000000) can0 123##511", 0},
        UncarriedCase{"(1.000000) can0 123##211", zynsim::kUncarriedErrorState},
        UncarriedCase{"(1.000000) can0 123##311", zynsim::kUncarriedErrorState},
        UncarriedCase{"(1.000000) can0 123##811", zynsim::kUncarriedReservedFlag},
        UncarriedCase{"(1.000000) can0 123##F11",
                      zynsim::kUncarriedErrorState | zynsim::kUncarriedReservedFlag},
        UncarriedCase{"(1.000000) can0 123#1122334455667788_E", zynsim::kUncarriedDlc},
        UncarriedCase{"(1.000000) can0 123#R8_9", zynsim::kUncarriedDlc},
        UncarriedCase{"(1.000000) can0 20000004#0004000000000000", zynsim::kUncarriedErrorFrame}));

// Each recorded line goes through a bus frame, which drops flag bits, DLC suffixes and the
// interface name. RestoreUncarried must then put back all of it, including "robotbus", so the
// output matches the text character for character.
TEST(BusLogTest, AReplayedFrameIsWrittenBackAsItWasRead) {
  for (const char* text : {"(1.000000) can1 123##3112233", "(1.000000) can1 123##F",
                           "(1.000000) can1 123#1122334455667788_E", "(1.000000) can1 123#R8_9",
                           "(1.000000) can1 123#R3", "(1.000000) can1 00000123##1AA",
                           "(1.000000) vcan1 123#11", "(1.000000) slcan1 123#11",
                           "(1.000000) robotbus 123#11"}) {
    SCOPED_TRACE(text);
    const auto recorded = candump::parseLine(text);
    ASSERT_TRUE(recorded.has_value());
    BusFrame onBus =
        busFrame(candump::MessageIdOf(*recorded), candump::FlagsOf(*recorded), recorded->length);
    // These override busFrame's bus 2 and 1.5 s to match the "(1.000000) can1" of each recorded
    // line.
    onBus.bus = 1;
    onBus.timestamp = 1'000'000;
    // Replaces the A0, A1, … filler with the recorded bytes so the payload matches the original.
    std::memcpy(onBus.data, recorded->data, recorded->length);
    auto line = zynsim::ToLogFrame(onBus);
    ASSERT_TRUE(line.has_value());
    zynsim::RestoreUncarried(*line, *recorded);
    EXPECT_EQ(candump::formatFrame(*line), text);
  }
}

// --- interface names

struct InterfaceCase {
  const char* name;
  // A bus of -1 marks a name that must be refused. In that case, complaint is a part of the
  // message that must appear.
  int32_t bus;  // -1: refused
  const char* complaint = "";
};
ZYN_PRINT_PARAM_AS(InterfaceCase, param.name)

class Interfaces : public testing::TestWithParam<InterfaceCase> {};

TEST_P(Interfaces, NameTheirBusByTheirNumberOrAreRefused) {
  const InterfaceCase c = GetParam();
  if (c.bus >= 0) {
    EXPECT_EQ(zynsim::BusNames().busOf(c.name), c.bus);
    return;
  }
  // A refused name throws std::invalid_argument, and every message must mention "--bus " as well
  // as its own complaint.
  try {
    const int32_t bus = zynsim::BusNames().busOf(c.name);
    ADD_FAILURE() << c.name << " became bus " << bus;
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(c.complaint), std::string::npos) << message;
    EXPECT_NE(message.find("--bus "), std::string::npos) << message;
  }
}

// Only canN, vcanN and slcanN with N from 0 to 4 and no leading zero are accepted, and the prefix
// must be lowercase. A number too long for any integer is still reported as one the HAL cannot
// address.
INSTANTIATE_TEST_SUITE_P(
    Table, Interfaces,
    testing::Values(InterfaceCase{"can0", 0}, InterfaceCase{"can1", 1}, InterfaceCase{"can4", 4},
                    InterfaceCase{"vcan1", 1}, InterfaceCase{"slcan3", 3},
                    InterfaceCase{"slcan0", 0},
                    InterfaceCase{"can5", -1, "is bus 5, which the HAL cannot address (0 to 4)"},
                    InterfaceCase{"can1000", -1, "cannot address"},
                    InterfaceCase{"vcan12345", -1, "cannot address"},
                    InterfaceCase{"can99999999999999999999999", -1, "cannot address"},
                    InterfaceCase{"any", -1, "'any' is not canN, vcanN or slcanN"},
                    InterfaceCase{"can", -1, "not canN"}, InterfaceCase{"CAN0", -1, "not canN"},
                    InterfaceCase{"can1x", -1, "not canN"}, InterfaceCase{"can-1", -1, "not canN"},
                    InterfaceCase{"can01", -1, "not canN"}, InterfaceCase{"canfd0", -1, "not canN"},
                    InterfaceCase{"slcan", -1, "not canN"}, InterfaceCase{"", -1, "not canN"}));

// An explicit map wins over the name's number: can1 goes to 4, and can7, which would otherwise be
// refused, goes to 0. Unmapped can2 still goes by its number, and "anything" is still refused.
TEST(BusNamesTest, AnExplicitNameMapsAnyInterfaceAndOverridesItsNumber) {
  zynsim::BusNames names;
  names.map("any", 3);
  names.map("can1", 4);
  names.map("can7", 0);
  EXPECT_EQ(names.busOf("any"), 3);
  EXPECT_EQ(names.busOf("can1"), 4);
  EXPECT_EQ(names.busOf("can7"), 0);
  EXPECT_EQ(names.busOf("can2"), 2);
  EXPECT_THROW(names.busOf("anything"), std::invalid_argument);
}

// map refuses buses outside 0 to 4 and an empty name. Because every map call here failed, "any" is
// still unmapped afterwards.
TEST(BusNamesTest, OnlyBusesTheHalCanAddressCanBeMappedTo) {
  zynsim::BusNames names;
  EXPECT_THROW(names.map("any", 5), std::invalid_argument);
  EXPECT_THROW(names.map("any", -1), std::invalid_argument);
  EXPECT_THROW(names.map("", 0), std::invalid_argument);
  EXPECT_THROW(names.busOf("any"), std::invalid_argument);
}

}  // namespace
}  // namespace zyntest
