// The simulated CAN bus, driven through the HAL's CAN calls as the driver
// and the robot's own code make them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PrintAs.h"
#include "SimBusTest.h"

namespace zyntest {
namespace {

using zynsim::BusFrame;

class SimBusCallsTest : public SimBusTest {
 protected:
  int32_t receive(int32_t busIndex, uint32_t id, HalTimedFrame* frame) {
    int32_t status = 0x7777;
    HAL_CAN_ReceiveMessage(busIndex, id, frame, &status);
    return status;
  }
  int32_t send(int32_t busIndex, uint32_t id, uint8_t length, int32_t flags = 0,
               int32_t periodMs = 0) {
    HalFrame frame{};
    frame.flags = flags;
    frame.length = length;
    for (uint8_t i = 0; i < length && i < 64; ++i) frame.data[i] = static_cast<uint8_t>(i + 1);
    int32_t status = 0x7777;
    HAL_CAN_SendMessage(busIndex, id, &frame, periodMs, &status);
    return status;
  }
};

struct IdCase {
  uint32_t given;
  uint32_t normalized;
};
ZYN_PRINT_PARAM_AS(IdCase, std::hex << param.given)

class NormalizedIds : public testing::TestWithParam<IdCase> {};

TEST_P(NormalizedIds, KeepTheFlagsAndTheIdentifierBitsOnly) {
  EXPECT_EQ(zynsim::NormalizeId(GetParam().given), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(Table, NormalizedIds,
                         testing::Values(IdCase{0x80000201, 0x80000201},  // 11-bit
                                         IdCase{0x8000F201, 0x80000201},  // bits above 10 dropped
                                         IdCase{0xC0000123, 0xC0000123},  // 11-bit remote
                                         IdCase{0x00000201, 0x00000201},  // 29-bit
                                         IdCase{0x3FFFFFFF, 0x1FFFFFFF},  // bit 29 dropped
                                         IdCase{0x5FFFFFFF, 0x5FFFFFFF},  // 29-bit remote
                                         IdCase{0xFFFFFFFF, 0xC00007FF}));

TEST_F(SimBusCallsTest, ReceiveHandsOutTheNewestFrameOnceThenAnEmptyRecord) {
  bus.inject(0, std11(0x10), {1});
  HALSIM_StepTiming(10);
  bus.inject(0, std11(0x10), {2, 2});
  HalTimedFrame frame{};
  ASSERT_EQ(receive(0, std11(0x10), &frame), 0);
  EXPECT_EQ(frame.frame.length, 2);
  EXPECT_EQ(frame.frame.data[0], 2);
  EXPECT_EQ(frame.timestamp, start() + 10);

  EXPECT_EQ(receive(0, std11(0x10), &frame), HAL_ERR_CANMessageNotFound);
  EXPECT_EQ(frame.frame.length, 0);
  EXPECT_EQ(frame.timestamp, 0u);

  bus.inject(0, std11(0x10), {3});
  EXPECT_EQ(receive(0, std11(0x10), &frame), 0);
  EXPECT_EQ(frame.frame.data[0], 3);
}

TEST_F(SimBusCallsTest, ElevenAndTwentyNineBitFramesOfTheSameNumberAreApart) {
  bus.inject(0, std11(0x123), {0x11});
  bus.inject(0, 0x123, {0x29});
  HalTimedFrame frame{};
  ASSERT_EQ(receive(0, 0x123, &frame), 0);
  EXPECT_EQ(frame.frame.data[0], 0x29);
  ASSERT_EQ(receive(0, std11(0x123), &frame), 0);
  EXPECT_EQ(frame.frame.data[0], 0x11);
}

TEST_F(SimBusCallsTest, OwnFramesAreNeverHeardBackButDevicesSeeThem) {
  std::vector<BusFrame> heard;
  zynsim::SimBus::ScopedListener listener(bus, [&](const BusFrame& f) { heard.push_back(f); });
  int32_t status = 0;
  const uint32_t session = HAL_CAN_OpenStreamSession(3, 0, 0, 8, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(send(3, std11(0x20), 1, 0, 15), 0);

  HalTimedFrame in{};
  EXPECT_EQ(receive(3, std11(0x20), &in), HAL_ERR_CANMessageNotFound);
  HalStreamFrame records[4];
  uint32_t count = 9;
  HAL_CAN_ReadStreamSession(static_cast<int32_t>(session), records, 4, &count, &status);
  EXPECT_EQ(count, 0u) << "not in this process's stream session either";
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].origin, BusFrame::Origin::kSent);
  EXPECT_EQ(heard[0].periodMs, 15);
  ASSERT_EQ(bus.sentFrames().size(), 1u);
  EXPECT_EQ(bus.sentFrames()[0].bus, 3);
  HAL_CAN_CloseStreamSession(static_cast<int32_t>(session));
}

TEST_F(SimBusCallsTest, ADeviceCanAnswerFromInsideItsListener) {
  zynsim::SimBus::ScopedListener device(bus, [this](const BusFrame& f) {
    if (f.origin == BusFrame::Origin::kSent && f.messageId == std11(0x100)) {
      bus.inject(f.bus, std11(0x200), {f.data[0]});
    }
  });
  ASSERT_EQ(send(0, std11(0x100), 1), 0);
  HalTimedFrame answer{};
  ASSERT_EQ(receive(0, std11(0x200), &answer), 0);
  EXPECT_EQ(answer.frame.data[0], 1);
}

struct LengthCase {
  uint8_t length;
  int32_t flags;
  int32_t status;
};
ZYN_PRINT_PARAM_AS(LengthCase, int{param.length} << " bytes, flags " << param.flags)

class FrameLengths : public SimBusCallsTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLengths, MoreThanEightBytesNeedTheFdDataLength) {
  const LengthCase c = GetParam();
  EXPECT_EQ(send(0, std11(0x30), c.length, c.flags), c.status);
  EXPECT_EQ(bus.sentFrames().size(), c.status == 0 ? 1u : 0u) << "nothing goes out on failure";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameLengths,
    testing::Values(LengthCase{0, 0, 0}, LengthCase{8, 0, 0},
                    LengthCase{9, 0, HAL_ERR_CANInvalidBuffer},
                    LengthCase{64, 0, HAL_ERR_CANInvalidBuffer},
                    LengthCase{64, HAL_CAN_FD_BITRATESWITCH, HAL_ERR_CANInvalidBuffer},
                    LengthCase{9, HAL_CAN_FD_DATALENGTH, 0},
                    LengthCase{64, HAL_CAN_FD_DATALENGTH, 0},
                    LengthCase{65, HAL_CAN_FD_DATALENGTH, HAL_ERR_CANInvalidBuffer},
                    LengthCase{3, HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH, 0}));

TEST_F(SimBusCallsTest, EveryCallOnABusOutOfRangeFailsWithParameterOutOfRange) {
  for (const int32_t bad : {-1, bus.busCount()}) {
    EXPECT_EQ(send(bad, std11(1), 1), HAL_ERR_ParameterOutOfRange);
    HalTimedFrame frame{};
    EXPECT_EQ(receive(bad, std11(1), &frame), HAL_ERR_ParameterOutOfRange);
    int32_t status = 0;
    HAL_CAN_OpenStreamSession(bad, 0, 0, 4, &status);
    EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange);
    float utilization = -1;
    uint32_t counts[4] = {};
    status = 0;
    HAL_CAN_GetCANStatus(bad, &utilization, &counts[0], &counts[1], &counts[2], &counts[3],
                         &status);
    EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange);
  }
  EXPECT_FALSE(bus.inject(bus.busCount(), std11(1), {1}));
}

TEST_F(SimBusCallsTest, SuccessOverwritesAStaleStatus) {
  float utilization = -1;
  uint32_t counts[4] = {9, 9, 9, 9};
  int32_t status = -5;
  HAL_CAN_GetCANStatus(0, &utilization, &counts[0], &counts[1], &counts[2], &counts[3], &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(utilization, 0.0f);
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0u);
  EXPECT_EQ(send(0, std11(1), 1), 0) << "0x7777 going in";
}

// --- stream sessions

TEST_F(SimBusCallsTest, StreamSessionsCheckWhatTheyAreGiven) {
  int32_t status = 0;
  HAL_CAN_OpenStreamSession(0, 0, 0, 0, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange) << "room for no message";

  HalStreamFrame records[2];
  uint32_t count = 9;
  status = 0;
  HAL_CAN_ReadStreamSession(777, records, 2, &count, &status);
  EXPECT_EQ(status, HAL_ERR_HandleError);
  EXPECT_EQ(count, 0u);

  const int32_t session = HAL_CAN_OpenStreamSession(0, 0, 0, 2, &status);
  ASSERT_EQ(status, 0);
  HAL_CAN_ReadStreamSession(session, nullptr, 2, &count, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange) << "null records";
  status = 0;
  HAL_CAN_ReadStreamSession(session, records, 2, nullptr, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange) << "null count";
  HAL_CAN_CloseStreamSession(session);
  EXPECT_TRUE(bus.sessions().empty());
}

TEST_F(SimBusCallsTest, ASessionTakesWhatItsMaskMatchesOldestFirstAndDropsTheOldestWhenFull) {
  int32_t status = 0;
  const int32_t session = HAL_CAN_OpenStreamSession(1, 0x0C0A0500, 0x1FFFFF00, 2, &status);
  ASSERT_EQ(status, 0);
  bus.inject(1, 0x0C0A0501, {1});
  bus.inject(1, 0x0C0A0601, {2});    // other ID
  bus.inject(0, 0x0C0A0502, {3});    // other bus
  bus.inject(1, std11(0x501), {4});  // 11-bit: another identifier altogether
  bus.inject(1, 0x0C0A0503, {5});
  bus.inject(1, 0x0C0A0504, {6});  // full: 0x0C0A0501 goes

  HalStreamFrame records[4];
  uint32_t count = 0;
  HAL_CAN_ReadStreamSession(session, records, 4, &count, &status);
  EXPECT_EQ(status, HAL_ERR_CANSessionOverrun);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[0].messageId, 0x0C0A0503u);
  EXPECT_EQ(records[1].messageId, 0x0C0A0504u);
  EXPECT_EQ(records[1].timed.frame.data[0], 6);

  HAL_CAN_ReadStreamSession(session, records, 4, &count, &status);
  EXPECT_EQ(status, 0) << "the overrun is reported once";
  EXPECT_EQ(count, 0u);
  HAL_CAN_CloseStreamSession(session);
}

// --- periodic frames, paced by the simulated clock

TEST_F(SimBusCallsTest, PeriodicFramesRepeatUntilReplacedOrStopped) {
  ASSERT_EQ(send(0, std11(0x40), 2, 0, 20), 0);
  ASSERT_EQ(bus.sentFrames().size(), 1u);
  HALSIM_StepTiming(19'999);
  EXPECT_EQ(bus.sentFrames().size(), 1u) << "not before its period";
  HALSIM_StepTiming(1);
  HALSIM_StepTiming(40'000);
  auto sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].timestamp, start() + i * 20'000) << "repeat " << i;
    EXPECT_EQ(sent[i].messageId, std11(0x40));
    EXPECT_EQ(sent[i].length, 2);
  }

  // A new send with another period replaces the repetition.
  bus.clearSentFrames();
  ASSERT_EQ(send(0, std11(0x40), 1, 0, 50), 0);
  HALSIM_StepTiming(100'000);
  sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].timestamp - sent[1].timestamp, 50'000u);
  EXPECT_EQ(sent[2].length, 1);

  // Period -1 stops it and sends nothing.
  bus.clearSentFrames();
  ASSERT_EQ(send(0, std11(0x40), 1, 0, -1), 0);
  HALSIM_StepTiming(200'000);
  EXPECT_TRUE(bus.sentFrames().empty());
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "nothing left to pace";
}

TEST_F(SimBusCallsTest, AOneShotSendEndsARepetitionToo) {
  ASSERT_EQ(send(0, std11(0x41), 1, 0, 10), 0);
  ASSERT_EQ(send(0, std11(0x41), 1, 0, 0), 0);
  HALSIM_StepTiming(100'000);
  EXPECT_EQ(bus.sentFrames().size(), 2u);
}

}  // namespace
}  // namespace zyntest
