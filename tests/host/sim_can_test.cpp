// The simulated CAN bus of the host substitute, driven through the HAL's C
// functions as the driver calls them.
#include <gtest/gtest.h>

#include <vector>

#include "SimRobotTest.h"

namespace zyntest {
namespace {

using zynhost::BusFrame;
using zynhost::HalCall;
namespace sim = zynhost::sim;

// Adds a receive helper on top of the SimRobotTest fixture, so each case reads frames the way the
// driver does, through HAL_CAN_ReceiveMessage.
class SimCanTest : public SimRobotTest {
 protected:
  int32_t receive(int32_t bus, uint32_t id, HalTimedFrame* frame) {
    // Seeded with 0x7777 so that a call that never writes the status cannot pass as 0 or as an
    // error code.
    int32_t status = 0x7777;
    HAL_CAN_ReceiveMessage(bus, id, frame, &status);
    return status;
  }
};

// Two frames on one id: the second, injected 10 µs later, replaces the first. The read gets length
// 2, data 2, stamped kStartMicros + 10. A second read finds nothing until a new frame is injected.
TEST_F(SimCanTest, ReceiveHandsOutTheNewestFrameOnce) {
  sim::InjectFrame(0, 0x10, {1});
  zynhost::clock::Step(10);
  sim::InjectFrame(0, 0x10, {2, 2});
  HalTimedFrame frame{};
  ASSERT_EQ(receive(0, 0x10, &frame), 0);
  EXPECT_EQ(frame.frame.length, 2);
  EXPECT_EQ(frame.frame.data[0], 2);
  // The stamp is the paused clock at injection: the start plus the single 10 µs step.
  EXPECT_EQ(frame.timestamp, kStartMicros + 10);
  EXPECT_EQ(receive(0, 0x10, &frame), HAL_ERR_CANMessageNotFound);

  sim::InjectFrame(0, 0x10, {3});
  EXPECT_EQ(receive(0, 0x10, &frame), 0);
  EXPECT_EQ(frame.frame.data[0], 3);
}

// A frame sent on bus 3 is not handed back by receive on the same bus and id. The listener still
// sees it as kSent with the 15 ms period given to the send, and SentFrames records it.
TEST_F(SimCanTest, OwnFramesAreNotReceivedButAreSeenByListeners) {
  std::vector<BusFrame> heard;
  sim::ScopedBusListener listener([&](const BusFrame& f) { heard.push_back(f); });
  HalFrame out{};
  out.length = 1;
  out.data[0] = 0x42;
  int32_t status = -1;
  HAL_CAN_SendMessage(3, 0x20, &out, 15, &status);
  ASSERT_EQ(status, 0);

  HalTimedFrame in{};
  EXPECT_EQ(receive(3, 0x20, &in), HAL_ERR_CANMessageNotFound);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].origin, BusFrame::Origin::kSent);
  EXPECT_EQ(heard[0].periodMs, 15);
  const auto sent = sim::SentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bus, 3);
  EXPECT_EQ(sent[0].data[0], 0x42);
}

// The listener runs inside HAL_CAN_SendMessage, so its answer is already waiting when the send
// returns; the receive needs no clock step.
TEST_F(SimCanTest, ListenerCanAnswerFromInsideItsCall) {
  // A device that answers every request 0x100 with status frame 0x200.
  sim::ScopedBusListener device([](const BusFrame& f) {
    // Reacting only to kSent frames on 0x100 keeps the injected 0x200 answer from starting another
    // round.
    if (f.origin == BusFrame::Origin::kSent && f.messageId == 0x100) {
      sim::InjectFrame(f.bus, 0x200, {f.data[0]});
    }
  });
  HalFrame request{};
  request.length = 1;
  request.data[0] = 9;
  int32_t status = -1;
  HAL_CAN_SendMessage(0, 0x100, &request, 0, &status);
  HalTimedFrame answer{};
  ASSERT_EQ(receive(0, 0x200, &answer), 0);
  EXPECT_EQ(answer.frame.data[0], 9);
}

// Forced statuses queue per call kind and are used in order. The first two reads return -11, then
// -12. The injected frame is still there for the third read, which returns 0.
TEST_F(SimCanTest, ForcedStatusesAreUsedOnceEachInOrder) {
  sim::ForceNextStatus(HalCall::kCanReceive, -11);
  sim::ForceNextStatus(HalCall::kCanReceive, -12);
  sim::InjectFrame(0, 0x1, {1});
  HalTimedFrame frame{};
  EXPECT_EQ(receive(0, 0x1, &frame), -11);
  EXPECT_EQ(receive(0, 0x1, &frame), -12);
  EXPECT_EQ(receive(0, 0x1, &frame), 0);
}

// This case has no fixture, so it pauses the clock itself. Paused at 500, a 250 step gives 750,
// and Set may move back to 100. Reset leaves the clock running.
TEST(SimClockTest, PausedClockOnlyMovesWhenToldTo) {
  zynhost::clock::Pause();
  zynhost::clock::Set(500);
  EXPECT_EQ(wpi::util::Now(), 500u);
  EXPECT_EQ(HAL_GetMonotonicTime(), 500u);
  zynhost::clock::Step(250);
  EXPECT_EQ(wpi::util::Now(), 750u);
  zynhost::clock::Set(100);
  EXPECT_EQ(wpi::util::Now(), 100u) << "the clock may be set back";
  zynhost::clock::Reset();
  EXPECT_FALSE(zynhost::clock::IsPaused());
}

TEST(SimClockTest, RunningClockAdvancesInRealTime) {
  zynhost::clock::Reset();
  const uint64_t before = wpi::util::Now();
  uint64_t after = before;
  // Bounded busy-wait: a real clock moves within a few microseconds.
  for (int i = 0; i < 10'000'000 && after == before; ++i) after = wpi::util::Now();
  EXPECT_GT(after, before);
}

}  // namespace
}  // namespace zyntest
