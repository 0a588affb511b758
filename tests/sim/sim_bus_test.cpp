// The simulated CAN bus, driven through the HAL's CAN calls as the driver
// and the robot's own code make them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CanFrameRules.h"
#include "Eventually.h"
#include "PrintAs.h"
#include "ProcessMemory.h"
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

class NormalizedIds : public SimBusCallsTest, public testing::WithParamInterface<IdCase> {};

// The bus keys and hands out a frame by its normalised ID, the one rule of
// CanFrameRules.h: flags and identifier bits kept, the rest dropped.
TEST_P(NormalizedIds, KeepTheFlagsAndTheIdentifierBitsOnly) {
  const IdCase c = GetParam();
  EXPECT_EQ(canframe::Normalize(c.given), c.normalized);
  std::vector<BusFrame> heard;
  zynsim::SimBus::ScopedListener device(bus, [&](const BusFrame& f) { heard.push_back(f); });
  ASSERT_TRUE(bus.inject(0, c.given, {0x5A}));
  ASSERT_EQ(send(0, c.given, 1), 0);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].messageId, c.normalized) << "injected";
  EXPECT_EQ(heard[1].messageId, c.normalized) << "sent";
  HalTimedFrame frame{};
  ASSERT_EQ(receive(0, c.normalized, &frame), 0);
  EXPECT_EQ(frame.frame.data[0], 0x5A);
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
  EXPECT_EQ(bus.sentCount(), 1u);
  const auto sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bus, 3);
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

// --- listeners: called with no lock of the bus held

// The deadlock a lock held around listener calls makes: a device that waits,
// inside its listener, for a frame that another thread puts on the bus. The
// wait is bounded, so a deadlock fails the test instead of hanging it.
TEST_F(SimBusCallsTest, AListenerMayWaitForThePacerOfPeriodicFrames) {
  std::atomic<int> repeats{0};
  zynsim::SimBus::ScopedListener counter(bus, [&](const BusFrame& f) {
    if (f.messageId == std11(0x40)) ++repeats;
  });
  ASSERT_EQ(send(0, std11(0x40), 1, 0, 20), 0);
  ASSERT_EQ(repeats, 1);

  std::thread stepper;
  bool pacerGotThrough = false;
  zynsim::SimBus::ScopedListener device(bus, [&](const BusFrame& f) {
    if (f.messageId != std11(0x99)) return;
    // The next repeat falls due; the bus's pacer thread puts it on the bus.
    stepper = std::thread([] { HALSIM_StepTiming(20'000); });
    pacerGotThrough = eventually([&] { return repeats == 2; });
  });
  bus.inject(0, std11(0x99), {1});
  stepper.join();
  EXPECT_TRUE(pacerGotThrough) << "the pacer waited for the listener that waited for it";
}

TEST_F(SimBusCallsTest, AListenerMayWaitForAnotherThreadThatSendsThroughTheHal) {
  std::atomic<bool> heardTheSend{false};
  std::atomic<int32_t> sendStatus{0x7777};
  std::thread sender;
  bool senderGotThrough = false;
  zynsim::SimBus::ScopedListener device(bus, [&](const BusFrame& f) {
    if (f.messageId == std11(0x41)) heardTheSend = true;
    if (f.messageId != std11(0x99)) return;
    sender = std::thread([&] { sendStatus = send(0, std11(0x41), 2); });
    senderGotThrough = eventually([&] { return sendStatus != 0x7777; });
  });
  bus.inject(0, std11(0x99), {1});
  sender.join();
  EXPECT_TRUE(senderGotThrough) << "the sender waited for the listener that waited for it";
  EXPECT_EQ(sendStatus, 0);
  EXPECT_TRUE(heardTheSend);
}

// A listener that sends through the HAL from inside its call (and so is
// called again, nested, for its own frame), adds a listener and removes
// itself. The one added hears what goes out after it was added; the one
// removed hears nothing after its removal, not even nested in its own
// call, and its state lives until that call returns.
TEST_F(SimBusCallsTest, AListenerMaySendAddAListenerAndRemoveItself) {
  std::vector<uint32_t> firstHeard;
  std::vector<uint32_t> secondHeard;
  int first = 0;
  int second = 0;
  auto state = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = state;
  first = bus.addListener([&, state](const BusFrame& f) {
    firstHeard.push_back(f.messageId);
    if (f.messageId != std11(0x50)) return;
    EXPECT_EQ(send(0, std11(0x51), 1), 0);
    second = bus.addListener([&](const BusFrame& g) { secondHeard.push_back(g.messageId); });
    bus.removeListener(first);
    EXPECT_EQ(send(0, std11(0x52), 1), 0);
    EXPECT_FALSE(watch.expired()) << "released under its own call";
    EXPECT_EQ(*state, 7);
  });
  state.reset();
  bus.inject(0, std11(0x50), {1});
  EXPECT_TRUE(watch.expired()) << "released once its last call returned";
  bus.inject(0, std11(0x53), {1});

  EXPECT_THAT(firstHeard, testing::ElementsAre(std11(0x50), std11(0x51)));
  EXPECT_THAT(secondHeard, testing::ElementsAre(std11(0x52), std11(0x53)));
  bus.removeListener(first);  // a second time: nothing happens
  bus.removeListener(second);
  bus.inject(0, std11(0x54), {1});
  EXPECT_EQ(secondHeard.size(), 2u);
}

// removeListener on one thread while the listener runs on another returns
// once that call has ended; no call starts after it returned, and the
// listener's state is released by then.
TEST_F(SimBusCallsTest, RemovingAListenerWaitsForItsCallOnAnotherThread) {
  std::atomic<bool> removeReturned{false};
  std::atomic<bool> removeReturnedDuringTheCall{false};
  std::atomic<bool> calledAfterRemoval{false};
  std::atomic<bool> inFirstCall{false};
  std::atomic<int> calls{0};
  auto state = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = state;
  const int id = bus.addListener([&, state](const BusFrame&) {
    if (removeReturned) calledAfterRemoval = true;
    if (calls++ != 0) return;
    inFirstCall = true;
    // A removal that does not wait returns within this window; a correct
    // one never returns during the call, however long it lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    removeReturnedDuringTheCall = removeReturned.load();
    EXPECT_EQ(*state, 7);
  });
  state.reset();

  std::atomic<bool> stop{false};
  std::atomic<int> injected{0};
  std::thread device([&] {
    while (!stop) {
      bus.inject(0, std11(0x60), {1});
      ++injected;
    }
  });
  ASSERT_TRUE(eventually([&] { return inFirstCall.load(); }));
  bus.removeListener(id);
  removeReturned = true;
  EXPECT_TRUE(watch.expired()) << "the listener's state goes with its removal";
  const int before = injected;
  EXPECT_TRUE(eventually([&] { return injected > before + 100; }));
  stop = true;
  device.join();
  EXPECT_FALSE(removeReturnedDuringTheCall);
  EXPECT_FALSE(calledAfterRemoval);
}

// A listener that throws (a bug in a simulated device) hands the exception
// to whoever put the frame on the bus, and leaves no call behind that a
// removal would wait for.
TEST_F(SimBusCallsTest, AListenerThatThrowsLeavesNoCallInFlight) {
  bool faulty = true;
  int calls = 0;
  const int id = bus.addListener([&](const BusFrame&) {
    ++calls;
    if (faulty) throw std::runtime_error("device fault");
  });
  EXPECT_THROW(bus.inject(0, std11(0x61), {1}), std::runtime_error);
  faulty = false;
  bus.inject(0, std11(0x61), {2});
  EXPECT_EQ(calls, 2);

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    bus.removeListener(id);
    removed = true;
  });
  const bool returned = eventually([&] { return removed.load(); });
  if (returned) {
    remover.join();
  } else {
    remover.detach();  // waiting for good on a call that ended long ago
  }
  EXPECT_TRUE(returned) << "the removal waited for the call that threw";
}

// What a robot's bus can carry, send by send: the status, and whether the
// frame went out (to the devices, into the history, and again after its
// period). A refused send puts nothing on the bus and starts no repetition.
struct SendCase {
  uint32_t id;
  uint8_t length;
  int32_t flags;
  int32_t status;
};
ZYN_PRINT_PARAM_AS(SendCase, std::hex << "ID " << param.id << std::dec << ", " << int{param.length}
                                      << " bytes, flags " << param.flags)

class Sends : public SimBusCallsTest, public testing::WithParamInterface<SendCase> {};

TEST_P(Sends, GoOutOnlyWhenTheBusCanCarryThem) {
  const SendCase c = GetParam();
  std::vector<BusFrame> heard;
  zynsim::SimBus::ScopedListener device(bus, [&](const BusFrame& f) { heard.push_back(f); });
  EXPECT_EQ(send(0, c.id, c.length, c.flags, /*periodMs=*/20), c.status);
  HALSIM_StepTiming(20'000);
  if (c.status != 0) {
    EXPECT_TRUE(heard.empty()) << "nothing goes out";
    EXPECT_EQ(bus.sentCount(), 0u);
    EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "no repetition";
    return;
  }
  ASSERT_EQ(heard.size(), 2u) << "the send and one repeat";
  EXPECT_EQ(bus.sentCount(), 2u);
  for (const BusFrame& f : heard) {
    EXPECT_EQ(f.messageId, c.id);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.flags, c.flags);
  }
}

constexpr uint32_t kRemote = HAL_CAN_IS_FRAME_REMOTE;
constexpr int32_t kFd = HAL_CAN_FD_DATALENGTH;
constexpr int32_t kBrs = HAL_CAN_FD_BITRATESWITCH;
constexpr int32_t kInvalid = HAL_ERR_CANInvalidBuffer;

INSTANTIATE_TEST_SUITE_P(
    Table, Sends,
    testing::Values(
        // Data frames: up to 8 bytes classic, up to 64 with the FD data length.
        SendCase{std11(0x30), 0, 0, 0}, SendCase{std11(0x30), 8, 0, 0},
        SendCase{std11(0x30), 9, 0, kInvalid}, SendCase{std11(0x30), 64, 0, kInvalid},
        SendCase{std11(0x30), 64, kBrs, kInvalid}, SendCase{std11(0x30), 9, kFd, 0},
        SendCase{std11(0x30), 64, kFd, 0}, SendCase{std11(0x30), 65, kFd, kInvalid},
        SendCase{std11(0x30), 3, kFd | kBrs, 0}, SendCase{0x0C0A0203, 64, kFd | kBrs, 0},
        SendCase{0x0C0A0203, 65, kFd | kBrs, kInvalid},
        // Remote frames: classic only, for CAN FD has none.
        SendCase{std11(0x30) | kRemote, 0, 0, 0}, SendCase{std11(0x30) | kRemote, 8, 0, 0},
        SendCase{0x0C0A0203 | kRemote, 4, 0, 0}, SendCase{std11(0x30) | kRemote, 9, 0, kInvalid},
        SendCase{std11(0x30) | kRemote, 9, kFd, kInvalid},
        SendCase{std11(0x30) | kRemote, 64, kFd, kInvalid},
        SendCase{std11(0x30) | kRemote, 0, kFd, kInvalid},
        SendCase{std11(0x30) | kRemote, 2, kFd | kBrs, kInvalid},
        SendCase{0x0C0A0203 | kRemote, 12, kFd, kInvalid}));

TEST_F(SimBusCallsTest, ARefusedSendLeavesTheRepetitionOfItsIdAlone) {
  ASSERT_EQ(send(0, std11(0x31), 2, 0, 20), 0);
  EXPECT_EQ(send(0, std11(0x31), 9, 0, 50), kInvalid);
  EXPECT_EQ(send(0, std11(0x31) | kRemote, 9, kFd, -1), kInvalid);
  HALSIM_StepTiming(20'000);
  const auto sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].length, 2);
  EXPECT_EQ(sent[1].periodMs, 20);
}

TEST_F(SimBusCallsTest, ADeviceCannotPutARemoteCanFdFrameOnTheBus) {
  std::vector<BusFrame> heard;
  zynsim::SimBus::ScopedListener device(bus, [&](const BusFrame& f) { heard.push_back(f); });
  const uint8_t data[12] = {};
  EXPECT_FALSE(bus.inject(0, std11(0x32) | kRemote, data, 12));
  EXPECT_FALSE(bus.inject(0, std11(0x32) | kRemote, data, 0, kFd));
  EXPECT_TRUE(heard.empty());
  HalTimedFrame frame{};
  EXPECT_EQ(receive(0, std11(0x32) | kRemote, &frame), HAL_ERR_CANMessageNotFound);

  EXPECT_TRUE(bus.inject(0, std11(0x32) | kRemote, data, 8));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].flags, 0);
}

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
  ASSERT_EQ(bus.sentCount(), 1u);
  HALSIM_StepTiming(19'999);
  EXPECT_EQ(bus.sentCount(), 1u) << "not before its period";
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
  EXPECT_EQ(bus.sentCount(), 4u + 3u);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "nothing left to pace";
}

TEST_F(SimBusCallsTest, AOneShotSendEndsARepetitionToo) {
  ASSERT_EQ(send(0, std11(0x41), 1, 0, 10), 0);
  ASSERT_EQ(send(0, std11(0x41), 1, 0, 0), 0);
  HALSIM_StepTiming(100'000);
  EXPECT_EQ(bus.sentCount(), 2u);
}

// --- the history of sent frames: bounded, with the count kept apart

TEST_F(SimBusCallsTest, TheHistoryKeepsTheNewestFramesAndTheCountGoesOn) {
  constexpr size_t kLength = zynsim::SimBus::kSentHistoryLength;
  constexpr size_t kTotal = kLength + 10;
  auto sendNumbered = [](size_t n) {
    HalFrame frame{};
    frame.length = 2;
    frame.data[0] = static_cast<uint8_t>(n);
    frame.data[1] = static_cast<uint8_t>(n >> 8);
    int32_t status = 0x7777;
    HAL_CAN_SendMessage(0, std11(0x70), &frame, 0, &status);
    return status;
  };
  auto numberOf = [](const BusFrame& f) { return size_t{f.data[0]} | size_t{f.data[1]} << 8; };
  for (size_t n = 0; n < kTotal; ++n) ASSERT_EQ(sendNumbered(n), 0);

  EXPECT_EQ(bus.sentCount(), kTotal);
  std::vector<BusFrame> sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), kLength);
  size_t outOfPlace = 0;
  for (size_t i = 0; i < sent.size(); ++i) outOfPlace += numberOf(sent[i]) != kTotal - kLength + i;
  EXPECT_EQ(outOfPlace, 0u) << "the newest, oldest first; first kept: " << numberOf(sent.front());

  bus.clearSentFrames();
  EXPECT_TRUE(bus.sentFrames().empty());
  EXPECT_EQ(bus.sentCount(), kTotal) << "clearing the history leaves the count";
  ASSERT_EQ(sendNumbered(kTotal), 0);
  sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(numberOf(sent[0]), kTotal);
  EXPECT_EQ(bus.sentCount(), kTotal + 1);
}

// A day of simulated time with periodic frames going out: the count keeps
// up with every frame, the history stays at its length and holds the last
// ones, and the heap does not grow with the frames. The clock moves a minute
// at a time, so each step puts one repeat of every periodic frame on the
// bus (missed periods are skipped).
TEST_F(SimBusCallsTest, ADayOfPeriodicFramesLeavesTheMemoryAsItWas) {
  constexpr uint32_t kDevices = 64;
  constexpr uint64_t kStepMicros = 60'000'000;
  constexpr uint64_t kSteps = 24 * 60;
  constexpr size_t kLength = zynsim::SimBus::kSentHistoryLength;
  static_assert(kLength % kDevices == 0);
  const uint64_t start = WPI_Now();
  for (uint32_t d = 0; d < kDevices; ++d) ASSERT_EQ(send(0, std11(0x100 + d), 8, 0, 20), 0);
  const size_t heapBefore = HeapInUse();

  for (uint64_t step = 0; step < kSteps; ++step) {
    HALSIM_StepTimingAsync(kStepMicros);
    HALSIM_StepTiming(0);  // returns once the pacer has put the step's frames on the bus
  }

  const size_t heapAfter = HeapInUse();
  EXPECT_EQ(WPI_Now() - start, kSteps * kStepMicros);
  EXPECT_EQ(bus.sentCount(), kDevices * (1 + kSteps));
  // Each frame kept would take about 100 bytes: 9 MB over the day.
  EXPECT_LT(heapAfter, heapBefore + 256 * 1024)
      << "heap in use: " << heapBefore << " bytes before the day, " << heapAfter << " after";
  const std::vector<BusFrame> sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), kLength);
  EXPECT_EQ(sent.back().timestamp - start, kSteps * kStepMicros);
  EXPECT_EQ(sent.front().timestamp - start, (kSteps - kLength / kDevices + 1) * kStepMicros);
}

}  // namespace
}  // namespace zyntest
