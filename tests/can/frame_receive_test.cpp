// Receiving single frames: the last-frame cache, its fallback, and the age
// test of the receive with timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "MockHal.h"
#include "PrintAs.h"
#include "SimBusTest.h"

namespace zyntest {
namespace {

using testing::_;
using testing::DoAll;
using testing::Invoke;
using testing::Return;
using testing::SetArgPointee;

// What one receive handed the caller.
struct Received {
  // 64 bytes of room and a canary after it, over every byte that a length
  // the host wrote (up to 255) could reach if it were used unclamped.
  std::array<uint8_t, 64 + 256> data;
  uint8_t length = 0xEE;
  uint64_t timestamp = 0xEEEE;
  int32_t status = 0x7777;

  Received() { data.fill(0xEE); }
  std::vector<uint8_t> bytes() const { return {data.begin(), data.begin() + length}; }
  bool canaryIntact() const {
    for (size_t i = 64; i < data.size(); ++i) {
      if (data[i] != 0xEE) return false;
    }
    return true;
  }
};

class FrameReceiveTest : public SimBusTest {
 protected:
  Received receive(int32_t bus, uint32_t id, uint32_t mask = 0) {
    Received r;
    driver().canReceiveMessage(bus, &id, mask, r.data.data(), &r.length, &r.timestamp, &r.status);
    return r;
  }
  Received receiveNew(int32_t bus, uint32_t id) {
    Received r;
    driver().canReceiveNewMessage(bus, id, r.data.data(), &r.length, &r.timestamp, &r.status);
    return r;
  }
  Received receiveWithTimeout(int32_t bus, uint32_t id, uint32_t timeoutMs) {
    Received r;
    driver().canReceiveMessageWithTimeout(bus, &id, 0, r.data.data(), &r.length, &r.timestamp,
                                          timeoutMs, &r.status);
    return r;
  }
};

TEST_F(FrameReceiveTest, FreshFrameIsHandedOutWithItsStamp) {
  bus.inject(0, 0x123, {0x11, 0x22, 0x33});
  const Received r = receive(0, 0x123);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.bytes(), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(r.timestamp, start());
  EXPECT_EQ(r.data[3], 0xEE) << "bytes past the length are left alone";
}

TEST_F(FrameReceiveTest, PlainReceiveFallsBackToTheLastFrameButReceiveNewDoesNot) {
  bus.inject(0, 0x123, {0x01, 0x02});
  ASSERT_EQ(receive(0, 0x123).status, 0);
  HALSIM_StepTiming(5'000);

  const Received again = receive(0, 0x123);
  EXPECT_EQ(again.status, 0) << "the host has nothing new, the cache has the frame";
  EXPECT_EQ(again.bytes(), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(again.timestamp, start());

  EXPECT_EQ(receiveNew(0, 0x123).status, HAL_ERR_CANMessageNotFound);
}

TEST_F(FrameReceiveTest, ReceiveNewStillFillsTheCache) {
  bus.inject(0, 0x55, {0x09});
  ASSERT_EQ(receiveNew(0, 0x55).status, 0);
  const Received cached = receive(0, 0x55);
  EXPECT_EQ(cached.status, 0);
  EXPECT_EQ(cached.bytes(), std::vector<uint8_t>{0x09});
}

TEST_F(FrameReceiveTest, TheSameIdOnTwoBusesIsCachedApart) {
  bus.inject(0, 0x123, {0xA0});
  bus.inject(1, 0x123, {0xB1, 0xB2});
  ASSERT_EQ(receive(0, 0x123).status, 0);
  ASSERT_EQ(receive(1, 0x123).status, 0);

  EXPECT_EQ(receive(0, 0x123).bytes(), std::vector<uint8_t>{0xA0});
  EXPECT_EQ(receive(1, 0x123).bytes(), (std::vector<uint8_t>{0xB1, 0xB2}));
  EXPECT_EQ(receive(2, 0x123).status, HAL_ERR_CANMessageNotFound);
}

TEST_F(FrameReceiveTest, ZeroLengthFrameIsCachedAndHandedOutAgain) {
  bus.inject(0, 0x77, {});
  ASSERT_EQ(receive(0, 0x77).status, 0);
  const Received cached = receive(0, 0x77);
  EXPECT_EQ(cached.status, 0);
  EXPECT_EQ(cached.length, 0);
  EXPECT_EQ(cached.timestamp, start());
}

TEST_F(FrameReceiveTest, TheMaskIsIgnored) {
  bus.inject(0, 0x300, {0x01});
  const Received first = receive(0, 0x300, 0);
  const Received second = receive(0, 0x300, 0xFFFFFFFF);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(first.bytes(), second.bytes());
  EXPECT_EQ(first.timestamp, second.timestamp);
}

TEST_F(FrameReceiveTest, NoCachedFrameLeavesTheHostStatus) {
  const Received r = receive(0, 0x999);
  EXPECT_EQ(r.status, HAL_ERR_CANMessageNotFound);
  EXPECT_EQ(r.length, 0) << "outputs come from a zeroed record";
  EXPECT_EQ(r.timestamp, 0u);
}

TEST_F(FrameReceiveTest, NewerFrameReplacesTheCachedOne) {
  bus.inject(0, 0x10, {0x01, 0x01});
  ASSERT_EQ(receive(0, 0x10).status, 0);
  HALSIM_StepTiming(1'000);
  bus.inject(0, 0x10, {0x02});
  ASSERT_EQ(receive(0, 0x10).status, 0);
  const Received cached = receive(0, 0x10);
  EXPECT_EQ(cached.bytes(), std::vector<uint8_t>{0x02});
  EXPECT_EQ(cached.timestamp, start() + 1'000);
}

// --- the age test of the receive with timeout

struct AgeCase {
  const char* name;
  int64_t ageMicros;  // now minus the frame's stamp; negative: in the future
  uint32_t timeoutMs;
  bool fromCache;  // the frame comes from the cache rather than fresh from the host
  int32_t status;
};
ZYN_PRINT_PARAM_AS(AgeCase, param.name)

class ReceiveTimeouts : public FrameReceiveTest, public testing::WithParamInterface<AgeCase> {};

TEST_P(ReceiveTimeouts, StaleFramesReportTheTimeoutButAreStillHandedOut) {
  const AgeCase c = GetParam();
  // Late enough for every age below: the oldest is about 50 days.
  constexpr uint64_t kLater = 5'000'000'000'000;
  HALSIM_StepTiming(kLater);
  const uint64_t now = start() + kLater;
  const uint8_t payload[2] = {0xCA, 0xFE};
  bus.injectAt(now - c.ageMicros, 0, 0x123, payload, 2);
  if (c.fromCache) {
    ASSERT_EQ(receiveNew(0, 0x123).status, 0);
  }

  const Received r = receiveWithTimeout(0, 0x123, c.timeoutMs);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.bytes(), (std::vector<uint8_t>{0xCA, 0xFE}));
  EXPECT_EQ(r.timestamp, now - c.ageMicros);
}

INSTANTIATE_TEST_SUITE_P(
    Ages, ReceiveTimeouts,
    testing::Values(AgeCase{"cached150msTimeout100", 150'000, 100, true, HAL_ERR_CANReceiveTimeout},
                    AgeCase{"cached150msTimeout200", 150'000, 200, true, 0},
                    AgeCase{"fresh150msTimeout100", 150'000, 100, false, HAL_ERR_CANReceiveTimeout},
                    AgeCase{"exactlyAtTheLimit", 100'000, 100, true, 0},
                    AgeCase{"oneMicroPastTheLimit", 100'001, 100, true, HAL_ERR_CANReceiveTimeout},
                    AgeCase{"timeoutZeroStampedNow", 0, 0, false, 0},
                    AgeCase{"timeoutZeroStampedOneMicroAgo", 1, 0, false,
                            HAL_ERR_CANReceiveTimeout},
                    AgeCase{"stampedInTheFuture", -1, 1'000, true, HAL_ERR_CANReceiveTimeout},
                    // The timeout is widened before it is multiplied: no 32-bit wrap.
                    AgeCase{"largestTimeoutNotExceeded", 4'294'967'295'000, 0xFFFFFFFF, true, 0},
                    AgeCase{"largestTimeoutExceeded", 4'294'967'295'001, 0xFFFFFFFF, true,
                            HAL_ERR_CANReceiveTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameReceiveTest, TimeoutWithNothingCachedNeverReportsSuccess) {
  // The zeroed record is stamped 0, as old as the clock's reading: stale
  // for a timeout shorter than that, and the host's status otherwise.
  HALSIM_StepTiming(200'000);
  const uint64_t now = start() + 200'000;
  EXPECT_EQ(receiveWithTimeout(0, 0x5, 100).status, HAL_ERR_CANReceiveTimeout);
  const int32_t longest = receiveWithTimeout(0, 0x5, UINT32_MAX).status;
  EXPECT_EQ(longest, now <= uint64_t{UINT32_MAX} * 1000 ? HAL_ERR_CANMessageNotFound
                                                        : HAL_ERR_CANReceiveTimeout);
}

TEST_F(FrameReceiveTest, TimeoutReceiveNeedsNoTimestampOutput) {
  bus.injectAt(start() - 50'000, 0, 0x9, nullptr, 0);
  uint32_t id = 0x9;
  uint8_t data[64];
  uint8_t length = 0;
  int32_t status = -1;
  driver().canReceiveMessageWithTimeout(0, &id, 0, data, &length, nullptr, 10, &status);
  EXPECT_EQ(status, HAL_ERR_CANReceiveTimeout);
}

// --- what the host leaves in the record, checked on a mock host

class ReceiveFromMockTest : public MockHalTest {};

TEST_F(ReceiveFromMockTest, OverlongLengthFromTheHostIsCutToSixtyFour) {
  for (const uint8_t hostLength : {uint8_t{65}, uint8_t{200}, uint8_t{255}}) {
    SCOPED_TRACE(testing::Message() << "host length " << int{hostLength});
    const uint32_t id = 0x42 + hostLength;
    EXPECT_CALL(hal, CanReceiveMessage(0, id, _, _))
        .WillOnce(DoAll(Invoke([hostLength](int32_t, uint32_t, HalTimedFrame* f, int32_t*) {
                          f->timestamp = 7;
                          f->frame.length = hostLength;
                          std::memset(f->frame.data, 0x5A, sizeof f->frame.data);
                        }),
                        SetArgPointee<3>(0)))
        .WillOnce(SetArgPointee<3>(HAL_ERR_CANMessageNotFound));

    Received fresh;
    uint32_t asked = id;
    driver().canReceiveMessage(0, &asked, 0, fresh.data.data(), &fresh.length, &fresh.timestamp,
                               &fresh.status);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.length, 64);
    EXPECT_EQ(fresh.data[63], 0x5A);
    EXPECT_TRUE(fresh.canaryIntact()) << "bytes written past the 64 of a frame";

    Received cached;
    driver().canReceiveMessage(0, &asked, 0, cached.data.data(), &cached.length,
                               &cached.timestamp, &cached.status);
    EXPECT_EQ(cached.status, 0);
    EXPECT_EQ(cached.length, 64);
    EXPECT_EQ(cached.data[63], 0x5A);
    EXPECT_TRUE(cached.canaryIntact()) << "bytes written past the 64 of a frame";
  }
}

TEST_F(ReceiveFromMockTest, FailedReceiveHandsOutWhatTheHostLeftButCachesNothing) {
  EXPECT_CALL(hal, CanReceiveMessage(4, 0x8, _, _))
      .WillOnce(DoAll(Invoke([](int32_t, uint32_t, HalTimedFrame* f, int32_t*) {
                        f->timestamp = 99;
                        f->frame.length = 1;
                        f->frame.data[0] = 0x31;
                      }),
                      SetArgPointee<3>(-5)))
      .WillOnce(SetArgPointee<3>(-6));

  Received failed = Received();
  uint32_t id = 0x8;
  driver().canReceiveMessage(4, &id, 0, failed.data.data(), &failed.length, &failed.timestamp,
                             &failed.status);
  EXPECT_EQ(failed.status, -5);
  EXPECT_EQ(failed.bytes(), std::vector<uint8_t>{0x31});
  EXPECT_EQ(failed.timestamp, 99u);

  Received next;
  driver().canReceiveMessage(4, &id, 0, next.data.data(), &next.length, &next.timestamp,
                             &next.status);
  EXPECT_EQ(next.status, -6) << "the failed frame must not have been cached";
}

// A host that writes the status only on failure, as the framework's
// simulation does. A stale nonzero status of the caller once made a fresh
// frame look failed: the driver skipped caching it, handed out the older
// cached frame instead, and kept falling back to that old frame afterwards.
TEST_F(ReceiveFromMockTest, FreshFrameFromAHostThatLeavesTheStatusAloneIsTaken) {
  auto deliver = [](uint8_t byte, uint64_t stamp) {
    return [byte, stamp](int32_t, uint32_t, HalTimedFrame* f, int32_t*) {
      f->timestamp = stamp;
      f->frame.length = 1;
      f->frame.data[0] = byte;
    };
  };
  EXPECT_CALL(hal, CanReceiveMessage(0, 0x60, _, _))
      .WillOnce(Invoke(deliver(0xA1, 10)))
      .WillOnce(Invoke(deliver(0xB2, 20)))
      .WillOnce(SetArgPointee<3>(HAL_ERR_CANMessageNotFound));

  uint32_t id = 0x60;
  for (const auto& [byte, stamp] : {std::pair<uint8_t, uint64_t>{0xA1, 10}, {0xB2, 20}}) {
    Received r;
    r.status = HAL_ERR_CANMessageNotFound;  // left over from the caller's last call
    driver().canReceiveMessage(0, &id, 0, r.data.data(), &r.length, &r.timestamp, &r.status);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes(), std::vector<uint8_t>{byte});
    EXPECT_EQ(r.timestamp, stamp);
  }

  Received fallback;
  driver().canReceiveMessage(0, &id, 0, fallback.data.data(), &fallback.length, &fallback.timestamp,
                             &fallback.status);
  EXPECT_EQ(fallback.status, 0);
  EXPECT_EQ(fallback.bytes(), std::vector<uint8_t>{0xB2}) << "the newest frame was cached";
}

// The same for each receive slot and for stale values of all kinds: a fresh
// frame from a host that leaves the status alone comes back with status 0.
struct StaleCase {
  int slot;  // 2, 3 or 4
  int32_t stale;
};
ZYN_PRINT_PARAM_AS(StaleCase, "slot " << param.slot << " stale " << param.stale)

class StaleStatusOnReceive : public ReceiveFromMockTest,
                             public testing::WithParamInterface<StaleCase> {};

TEST_P(StaleStatusOnReceive, IsClearedWhenTheHostLeavesItAlone) {
  const StaleCase c = GetParam();
  // Stamped by the clock, so that the receive with timeout finds it fresh.
  EXPECT_CALL(hal, CanReceiveMessage(1, 0x61, _, _))
      .WillOnce(Invoke([](int32_t, uint32_t, HalTimedFrame* f, int32_t*) {
        f->timestamp = WPI_Now();
        f->frame.length = 2;
        f->frame.data[0] = 0xC1;
        f->frame.data[1] = 0xC2;
      }));
  uint32_t id = 0x61;
  Received r;
  r.status = c.stale;
  switch (c.slot) {
    case 2:
      driver().canReceiveMessage(1, &id, 0, r.data.data(), &r.length, &r.timestamp, &r.status);
      break;
    case 3:
      driver().canReceiveMessageWithTimeout(1, &id, 0, r.data.data(), &r.length, &r.timestamp,
                                            1'000, &r.status);
      break;
    default:
      driver().canReceiveNewMessage(1, id, r.data.data(), &r.length, &r.timestamp, &r.status);
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.bytes(), (std::vector<uint8_t>{0xC1, 0xC2}));
}

INSTANTIATE_TEST_SUITE_P(Slots, StaleStatusOnReceive,
                         testing::Values(StaleCase{2, HAL_ERR_CANMessageNotFound},
                                         StaleCase{2, HAL_ERR_CANReceiveTimeout}, StaleCase{2, -1},
                                         StaleCase{3, HAL_ERR_CANMessageNotFound},
                                         StaleCase{3, HAL_ERR_CANReceiveTimeout}, StaleCase{3, -1},
                                         StaleCase{4, HAL_ERR_CANMessageNotFound},
                                         StaleCase{4, HAL_ERR_CANReceiveTimeout}, StaleCase{4, -1}),
                         [](const auto& info) {
                           return "slot" + std::to_string(info.param.slot) + "Stale" +
                                  std::to_string(-info.param.stale);
                         });

// The caller's ID may live in the very buffer the frame is copied into: read
// once, before anything is copied, it still picks the fallback. A host that
// fails but hands out bytes puts another cached ID's value where the ID was.
struct IdInBufferCase {
  const char* name;
  bool withTimeout;  // slot 3 rather than 2
};
ZYN_PRINT_PARAM_AS(IdInBufferCase, param.name)

class IdInTheDataBuffer : public ReceiveFromMockTest,
                          public testing::WithParamInterface<IdInBufferCase> {};

TEST_P(IdInTheDataBuffer, IsReadOnceForTheFallback) {
  static constexpr uint32_t kWanted = 0x171;
  static constexpr uint32_t kOther = 0x272;
  auto deliver = [](uint8_t byte) {
    return [byte](int32_t, uint32_t, HalTimedFrame* f, int32_t* status) {
      f->timestamp = WPI_Now();
      f->frame.length = 1;
      f->frame.data[0] = byte;
      *status = 0;
    };
  };
  EXPECT_CALL(hal, CanReceiveMessage(0, kWanted, _, _))
      .WillOnce(Invoke(deliver(0x11)))
      .WillOnce(Invoke([](int32_t, uint32_t, HalTimedFrame* f, int32_t* status) {
        f->frame.length = 4;
        std::memcpy(f->frame.data, &kOther, 4);
        *status = HAL_ERR_CANMessageNotFound;
      }));
  EXPECT_CALL(hal, CanReceiveMessage(0, kOther, _, _)).WillOnce(Invoke(deliver(0x22)));
  Received r;
  driver().canReceiveNewMessage(0, kWanted, r.data.data(), &r.length, &r.timestamp, &r.status);
  driver().canReceiveNewMessage(0, kOther, r.data.data(), &r.length, &r.timestamp, &r.status);

  alignas(4) std::array<uint8_t, 64> buffer{};
  std::memcpy(buffer.data(), &kWanted, 4);
  const auto* id = reinterpret_cast<const uint32_t*>(buffer.data());
  uint8_t length = 0;
  uint64_t stamp = 0;
  int32_t status = -1;
  if (GetParam().withTimeout) {
    driver().canReceiveMessageWithTimeout(0, id, 0, buffer.data(), &length, &stamp, 1'000, &status);
  } else {
    driver().canReceiveMessage(0, id, 0, buffer.data(), &length, &stamp, &status);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(buffer[0], 0x11) << "the wanted ID's frame, not the other's";
  // Past the cached byte, the host's bytes remain: the rest of kOther.
  EXPECT_EQ(buffer[1], static_cast<uint8_t>(kOther >> 8));
}

INSTANTIATE_TEST_SUITE_P(Slots, IdInTheDataBuffer,
                         testing::Values(IdInBufferCase{"receive", false},
                                         IdInBufferCase{"receiveWithTimeout", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The HAL sets the length to 100 itself before its callbacks run ("nobody
// answered"); everything else the host finds is the driver's zeroed record.
TEST_F(ReceiveFromMockTest, ReceiveStartsFromAZeroedRecord) {
  EXPECT_CALL(hal, CanReceiveMessage(0, 0x1, _, _))
      .WillOnce(Invoke([](int32_t, uint32_t, HalTimedFrame* f, int32_t* status) {
        HalTimedFrame expected{};
        expected.frame.length = f->frame.length;
        EXPECT_EQ(std::memcmp(f, &expected, sizeof expected), 0);
        f->frame.length = 0;
        *status = -3;
      }));
  Received r;
  driver().canReceiveNewMessage(0, 0x1, r.data.data(), &r.length, nullptr, &r.status);
  EXPECT_EQ(r.status, -3);
  EXPECT_EQ(r.length, 0);
}

// A receive that no callback answers: the HAL reports -44087 and leaves its
// "unanswered" length of 100, which the driver cuts to 64 zero bytes.
TEST_F(ReceiveFromMockTest, UnansweredReceiveHandsOutAtMostSixtyFourZeroBytes) {
  EXPECT_CALL(hal, CanReceiveMessage(0, 0x2, _, _));
  Received r;
  driver().canReceiveNewMessage(0, 0x2, r.data.data(), &r.length, &r.timestamp, &r.status);
  EXPECT_EQ(r.status, HAL_ERR_CANMessageNotFound);
  EXPECT_EQ(r.length, 64);
  EXPECT_EQ(r.timestamp, 0u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(r.data[i], 0) << "byte " << i;
  EXPECT_TRUE(r.canaryIntact());
}

// The cache keys on bus and ID as given, whatever a bus would make of them.
TEST_F(ReceiveFromMockTest, NegativeBusesAndHighIdsAreKeysLikeAnyOther) {
  auto deliver = [](uint8_t byte) {
    return [byte](int32_t, uint32_t, HalTimedFrame* f, int32_t* status) {
      f->frame.length = 1;
      f->frame.data[0] = byte;
      *status = 0;
    };
  };
  EXPECT_CALL(hal, CanReceiveMessage(-1, 0xFFFFFFFF, _, _))
      .WillOnce(Invoke(deliver(0x01)))
      .WillOnce(SetArgPointee<3>(HAL_ERR_CANMessageNotFound));
  EXPECT_CALL(hal, CanReceiveMessage(-1, 0x7FFFFFFF, _, _))
      .WillOnce(Invoke(deliver(0x02)))
      .WillOnce(SetArgPointee<3>(HAL_ERR_CANMessageNotFound));
  for (const int round : {0, 1}) {
    for (const auto& [id, byte] :
         {std::pair<uint32_t, uint8_t>{0xFFFFFFFF, 0x01}, {0x7FFFFFFF, 0x02}}) {
      Received r;
      driver().canReceiveMessage(-1, &id, 0, r.data.data(), &r.length, &r.timestamp, &r.status);
      EXPECT_EQ(r.status, 0) << "round " << round;
      EXPECT_EQ(r.bytes(), std::vector<uint8_t>{byte}) << "round " << round;
    }
  }
}

TEST_F(ReceiveFromMockTest, NullIdPointerIsRejectedWithoutCallingTheHost) {
  Received r;
  driver().canReceiveMessage(0, nullptr, 0, r.data.data(), &r.length, &r.timestamp, &r.status);
  EXPECT_EQ(r.status, HAL_ERR_ParameterOutOfRange);
  driver().canReceiveMessageWithTimeout(0, nullptr, 0, r.data.data(), &r.length, &r.timestamp, 100,
                                        &r.status);
  EXPECT_EQ(r.status, HAL_ERR_ParameterOutOfRange);
  EXPECT_EQ(r.length, 0xEE);
}

// --- the cap on cached IDs

// A host whose receives hand out a fresh frame for every ID (its first byte
// the ID's low byte), or nothing at all.
class AnsweringHost {
 public:
  bool fresh = true;

  AnsweringHost() {
    uid_ = HALSIM_RegisterCanReceiveMessageCallback(
        [](const char*, void* p, int32_t, uint32_t id, HalTimedFrame* frame, int32_t* status) {
          if (!static_cast<AnsweringHost*>(p)->fresh) {
            frame->frame.length = 0;
            *status = HAL_ERR_CANMessageNotFound;
            return;
          }
          frame->timestamp = 1'000 + id;
          frame->frame.length = 1;
          frame->frame.data[0] = static_cast<uint8_t>(id);
          *status = 0;
        },
        this);
  }
  ~AnsweringHost() { HALSIM_CancelCanReceiveMessageCallback(uid_); }
  AnsweringHost(const AnsweringHost&) = delete;
  AnsweringHost& operator=(const AnsweringHost&) = delete;

 private:
  int32_t uid_ = 0;
};

// Once the cap of IDs is cached, a new ID is still received as
// usual but not cached, so it has no fallback; the host hears of it once, as
// a warning. IDs cached before keep theirs.
TEST(FrameCacheCapTest, IdsBeyondTheCapAreReceivedButNotCachedAndWarnedOfOnce) {
  AnsweringHost host;
  ScopedDiagnostics diagnostics;
  const zynlib::OwnedDriver owned = zynlib::NewDriver();
  ZYNLibDriver& driver = *owned;
  const auto kCap = static_cast<uint32_t>(zynlib::MaxCachedKeys());
  auto receiveNew = [&](uint32_t id) {
    Received r;
    driver.canReceiveNewMessage(3, id, r.data.data(), &r.length, &r.timestamp, &r.status);
    return r;
  };
  auto receive = [&](uint32_t id) {
    Received r;
    driver.canReceiveMessage(3, &id, 0, r.data.data(), &r.length, &r.timestamp, &r.status);
    return r;
  };

  for (uint32_t id = 0; id < kCap; ++id) ASSERT_EQ(receiveNew(id).status, 0) << id;
  EXPECT_TRUE(diagnostics.all().empty());

  for (const uint32_t id : {kCap, kCap + 1, kCap + 2}) {
    const Received beyond = receiveNew(id);
    EXPECT_EQ(beyond.status, 0);
    EXPECT_EQ(beyond.bytes(), std::vector<uint8_t>{static_cast<uint8_t>(id)});
    EXPECT_EQ(beyond.timestamp, 1'000u + id);
  }
  const std::vector<Diagnostic> warnings = diagnostics.all();
  ASSERT_EQ(warnings.size(), 1u) << "warned once, for the first ID beyond the cap";
  EXPECT_EQ(warnings[0].kind, Diagnostic::Kind::kWarning);
  EXPECT_EQ(warnings[0].code, HAL_ERR_NoAvailableResources);
  EXPECT_TRUE(warnings[0].printed);
  EXPECT_NE(warnings[0].details.find("16384 CAN IDs"), std::string::npos) << warnings[0].details;
  EXPECT_NE(warnings[0].details.find("bus 3 ID 0x00004000"), std::string::npos)
      << warnings[0].details;

  host.fresh = false;
  EXPECT_EQ(receive(kCap).status, HAL_ERR_CANMessageNotFound) << "not cached: no fallback";
  const Received cached = receive(kCap - 1);
  EXPECT_EQ(cached.status, 0);
  EXPECT_EQ(cached.bytes(), std::vector<uint8_t>{static_cast<uint8_t>(kCap - 1)});
  EXPECT_EQ(diagnostics.all().size(), 1u);
}

}  // namespace
}  // namespace zyntest
