// Stream sessions: opening with a receive buffer, reading with conversion
// into the caller's StreamItem layout, closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "MockHal.h"
#include "PrintAs.h"
#include "SimBusTest.h"

namespace zyntest {
namespace {

using testing::_;
using testing::DoAll;
using testing::Invoke;
using testing::IsNull;
using testing::NotNull;
using testing::Return;
using testing::SetArgPointee;

constexpr uint8_t kUntouched = 0xEE;

std::vector<StreamItem> untouchedItems(size_t count) {
  std::vector<StreamItem> items(count);
  std::memset(items.data(), kUntouched, count * sizeof(StreamItem));
  return items;
}

bool itemUntouched(const StreamItem& item) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&item);
  for (size_t i = 0; i < sizeof item; ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

HalStreamFrame hostRecord(uint32_t id, uint64_t stamp, std::vector<uint8_t> data) {
  HalStreamFrame record;
  std::memset(&record, 0xAA, sizeof record);  // garbage everywhere the driver must not look
  record.messageId = id;
  record.timed.timestamp = stamp;
  record.timed.frame.length = static_cast<uint8_t>(data.size());
  if (!data.empty()) {
    std::memcpy(record.timed.frame.data, data.data(), std::min<size_t>(data.size(), 64));
  }
  return record;
}

// A host read that fills `records` and reports `count` (which may be more
// than it filled, as a faulty host would) with `status`.
auto hostReads(std::vector<HalStreamFrame> records, uint32_t count, int32_t status) {
  return
      [=](HAL_CANStreamHandle, HalStreamFrame* out, uint32_t asked, uint32_t* read, int32_t* st) {
        for (size_t i = 0; i < records.size() && i < asked; ++i) out[i] = records[i];
        *read = count;
        *st = status;
      };
}

class StreamSessionTest : public MockHalTest {
 protected:
  // Opens session `handle` on the mock host with room for `maxMessages`.
  void open(int32_t handle, uint32_t maxMessages) {
    EXPECT_CALL(hal, CanOpenStreamSession(0, 0x100, 0x700, maxMessages, _))
        .WillOnce(DoAll(SetArgPointee<4>(0), Return(handle)));
    int32_t status = -1;
    ASSERT_EQ(driver().canOpenStreamSession(0, 0x100, 0x700, maxMessages, &status),
              static_cast<uint32_t>(handle));
    ASSERT_EQ(status, 0);
  }

  // The host opens session `handle` but the driver can have no buffer for
  // it: the session is closed again, and nothing can be read from it.
  void openWithoutBuffer(int32_t handle) {
    EXPECT_CALL(hal, CanOpenStreamSession(0, 0x1, 0x0, 4'294'967'295u, _))
        .WillOnce(DoAll(SetArgPointee<4>(0), Return(handle)));
    EXPECT_CALL(hal, CanCloseStreamSession(handle));
    int32_t status = 0;
    EXPECT_EQ(driver().canOpenStreamSession(0, 0x1, 0x0, 4'294'967'295u, &status), 0u);
    EXPECT_EQ(status, HAL_ERR_NoAvailableResources);
    std::vector<StreamItem> items = untouchedItems(1);
    EXPECT_EQ(read(static_cast<uint32_t>(handle), items, 1).status, HAL_ERR_HandleError)
        << "no read of a closed session";
  }

  struct ReadResult {
    uint32_t count;
    int32_t status;
  };
  ReadResult read(uint32_t handle, std::vector<StreamItem>& items, uint32_t toRead) {
    ReadResult r{0xEEEE, 0x7777};
    driver().canReadStreamSession(handle, items.data(), toRead, &r.count, &r.status);
    return r;
  }
};

TEST_F(StreamSessionTest, ConvertsEachRecordByteByByteAndTouchesNothingElse) {
  open(7, 5);
  EXPECT_CALL(hal, CanReadStreamSession(7, NotNull(), 5, _, _))
      .WillOnce(Invoke(hostReads({hostRecord(0x1ABCDEF, 0x0000000100000005, {0x11, 0x22}),
                                  hostRecord(0x2, 0xFFFFFFFFFFFFFFFF, {}),
                                  hostRecord(0x3, 42, std::vector<uint8_t>(64, 0x64))},
                                 3, 0)));

  std::vector<StreamItem> items = untouchedItems(5);
  const ReadResult r = read(7, items, 5);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.count, 3u);

  const auto* b = reinterpret_cast<const uint8_t*>(&items[0]);
  const uint8_t expected[16] = {0xEF,       0xCD,       0xAB,       0x01,  // ID, little-endian
                                2,                                         // length
                                kUntouched, kUntouched, kUntouched, 0x05,
                                0x00,       0x00,       0x00,  // low 32 bits of the stamp
                                kUntouched, 0x11,       0x22,  // data at offset 13
                                kUntouched};
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(b[i], expected[i]) << "byte " << i;
  for (size_t i = 16; i < sizeof(StreamItem); ++i) EXPECT_EQ(b[i], kUntouched) << "byte " << i;

  EXPECT_EQ(items[1].length, 0);
  EXPECT_EQ(items[1].timestamp, 0xFFFFFFFFu);
  EXPECT_EQ(items[1].data[0], kUntouched);
  EXPECT_EQ(items[2].data[63], 0x64);
  EXPECT_EQ(items[2].reserved3[0], kUntouched);
  EXPECT_TRUE(itemUntouched(items[3]));
  EXPECT_TRUE(itemUntouched(items[4]));
}

TEST_F(StreamSessionTest, ConvertsWhatTheHostReportsEvenWithANonzeroStatus) {
  open(7, 4);
  EXPECT_CALL(hal, CanReadStreamSession(7, NotNull(), 4, _, _))
      .WillOnce(Invoke(hostReads({hostRecord(0x5, 1, {1}), hostRecord(0x6, 2, {2})}, 2,
                                 HAL_ERR_CANSessionOverrun)));
  std::vector<StreamItem> items = untouchedItems(4);
  const ReadResult r = read(7, items, 4);
  EXPECT_EQ(r.status, HAL_ERR_CANSessionOverrun);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(items[1].messageId, 0x6u);
  EXPECT_TRUE(itemUntouched(items[2]));
}

TEST_F(StreamSessionTest, AsksTheHostForNoMoreThanTheBufferHolds) {
  open(9, 4);
  EXPECT_CALL(hal, CanReadStreamSession(9, NotNull(), 4, _, _))
      .WillOnce(Invoke(hostReads({}, 0, 0)));
  std::vector<StreamItem> items = untouchedItems(10);
  EXPECT_EQ(read(9, items, 10).count, 0u);
}

TEST_F(StreamSessionTest, NeverConvertsMoreThanItAskedFor) {
  open(9, 4);
  std::vector<HalStreamFrame> four(4, hostRecord(0x9, 9, {9}));
  EXPECT_CALL(hal, CanReadStreamSession(9, NotNull(), 3, _, _))
      .WillOnce(Invoke(hostReads(four, 200, 0)));
  std::vector<StreamItem> items = untouchedItems(4);
  const ReadResult r = read(9, items, 3);
  EXPECT_EQ(r.count, 3u) << "the count handed back is the number converted";
  EXPECT_TRUE(itemUntouched(items[3]));
}

// Found by the fuzzer: a host that reports more records than it filled made
// the driver hand out whatever the heap held before.
TEST_F(StreamSessionTest, RecordsTheHostReportedButNeverFilledAreZeros) {
  open(9, 4);
  EXPECT_CALL(hal, CanReadStreamSession(9, NotNull(), 4, _, _))
      .WillOnce(Invoke(hostReads({hostRecord(0x9, 9, {9})}, 3, 0)));
  std::vector<StreamItem> items = untouchedItems(4);
  ASSERT_EQ(read(9, items, 4).count, 3u);
  EXPECT_EQ(items[0].messageId, 0x9u);
  for (int i : {1, 2}) {
    EXPECT_EQ(items[i].messageId, 0u);
    EXPECT_EQ(items[i].length, 0);
    EXPECT_EQ(items[i].timestamp, 0u);
  }
  EXPECT_TRUE(itemUntouched(items[3]));
}

TEST_F(StreamSessionTest, OverlongRecordLengthIsCutToSixtyFour) {
  open(9, 1);
  HalStreamFrame record = hostRecord(0x9, 9, std::vector<uint8_t>(64, 0x77));
  record.timed.frame.length = 250;
  EXPECT_CALL(hal, CanReadStreamSession(9, NotNull(), 1, _, _))
      .WillOnce(Invoke(hostReads({record}, 1, 0)));
  std::vector<StreamItem> items = untouchedItems(1);
  ASSERT_EQ(read(9, items, 1).count, 1u);
  EXPECT_EQ(items[0].length, 64);
  EXPECT_EQ(items[0].data[63], 0x77);
  EXPECT_EQ(items[0].reserved3[0], kUntouched);
}

// A host that writes the status only on failure, as the framework's
// simulation does: the caller's stale status must neither fail an open that
// succeeded (leaving the session without a buffer) nor come back from a read.
TEST_F(StreamSessionTest, StatusIsZeroWhenTheHostLeavesItAlone) {
  EXPECT_CALL(hal, CanOpenStreamSession(0, 0x100, 0x700, 2, _)).WillOnce(Return(8));
  int32_t status = -1;
  ASSERT_EQ(driver().canOpenStreamSession(0, 0x100, 0x700, 2, &status), 8u);
  EXPECT_EQ(status, 0);

  EXPECT_CALL(hal, CanReadStreamSession(8, NotNull(), 2, _, _))
      .WillOnce([](HAL_CANStreamHandle, HalStreamFrame* out, uint32_t, uint32_t* read, int32_t*) {
        out[0].messageId = 0x105;
        out[0].timed.frame.length = 0;
        *read = 1;
      });
  std::vector<StreamItem> items = untouchedItems(2);
  uint32_t count = 0;
  status = HAL_ERR_CANSessionOverrun;
  driver().canReadStreamSession(8, items.data(), 2, &count, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(items[0].messageId, 0x105u);
}

TEST_F(StreamSessionTest, ReadOfAnUnknownHandleNeverReachesTheHost) {
  std::vector<StreamItem> items = untouchedItems(2);
  const ReadResult r = read(1234, items, 2);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.status, HAL_ERR_HandleError);
  EXPECT_TRUE(itemUntouched(items[0]));
  // No entry was left behind: a second read is rejected the same way.
  EXPECT_EQ(read(1234, items, 2).status, HAL_ERR_HandleError);
}

TEST_F(StreamSessionTest, FailedOpenReturnsTheHostHandleAndStoresNothing) {
  EXPECT_CALL(hal, CanOpenStreamSession(2, 0x1, 0x2, 10, _))
      .WillOnce(DoAll(SetArgPointee<4>(-1004), Return(55)));
  int32_t status = 0;
  EXPECT_EQ(driver().canOpenStreamSession(2, 0x1, 0x2, 10, &status), 55u);
  EXPECT_EQ(status, -1004);
  std::vector<StreamItem> items = untouchedItems(1);
  EXPECT_EQ(read(55, items, 1).status, HAL_ERR_HandleError);
}

TEST_F(StreamSessionTest, BufferThatCannotBeHadClosesTheSessionAgain) { openWithoutBuffer(31); }

TEST_F(StreamSessionTest, FailedReopenOfAHandleDropsItsStaleBuffer) {
  open(6, 2);
  openWithoutBuffer(6);
}

TEST_F(StreamSessionTest, ReopeningAHandleReplacesItsBuffer) {
  open(5, 2);
  open(5, 8);  // the buffer of the first open is released (checked by the leak checker)
  EXPECT_CALL(hal, CanReadStreamSession(5, NotNull(), 8, _, _))
      .WillOnce(Invoke(hostReads({}, 0, 0)));
  std::vector<StreamItem> items = untouchedItems(8);
  read(5, items, 8);
}

TEST_F(StreamSessionTest, CloseAlwaysReachesTheHostAndDropsTheBuffer) {
  open(3, 2);
  EXPECT_CALL(hal, CanCloseStreamSession(3)).Times(2);
  EXPECT_CALL(hal, CanCloseStreamSession(99));
  driver().canCloseStreamSession(3);
  driver().canCloseStreamSession(3);
  driver().canCloseStreamSession(99);
  std::vector<StreamItem> items = untouchedItems(1);
  EXPECT_EQ(read(3, items, 1).status, HAL_ERR_HandleError);
}

TEST_F(StreamSessionTest, NullItemsLeaveTheFramesQueued) {
  open(4, 2);
  uint32_t count = 7;
  int32_t status = 0;
  driver().canReadStreamSession(4, nullptr, 2, &count, &status);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange);
}

TEST(StreamSessionLifetimeTest, DestroyingADriverReleasesBuffersButClosesNoSession) {
  testing::StrictMock<MockHal> hal;
  ScopedMockHal attach(hal);
  EXPECT_CALL(hal, CanOpenStreamSession(_, _, _, _, _))
      .WillOnce(DoAll(SetArgPointee<4>(0), Return(1)))
      .WillOnce(DoAll(SetArgPointee<4>(0), Return(2)));
  zynlib::OwnedDriver driver = zynlib::NewDriver();
  int32_t status = -1;
  driver->canOpenStreamSession(0, 0, 0, 16, &status);
  driver->canOpenStreamSession(0, 0, 0, 16, &status);
  driver.reset();  // no CanCloseStreamSession expected; leaks show under the leak checker
}

// A close that lands while the host is filling the session's buffer, made
// deterministic by closing from inside the host's read: the read must go on
// filling and converting a buffer that is still there (AddressSanitizer
// reports a use after free otherwise), and the buffer goes once it is done.
TEST_F(StreamSessionTest, CloseDuringTheHostsReadKeepsTheBufferUntilTheReadEnds) {
  open(7, 4);
  EXPECT_CALL(hal, CanCloseStreamSession(7));
  EXPECT_CALL(hal, CanReadStreamSession(7, NotNull(), 4, _, _))
      .WillOnce([this](HAL_CANStreamHandle handle, HalStreamFrame* out, uint32_t asked,
                       uint32_t* read, int32_t* status) {
        driver().canCloseStreamSession(static_cast<uint32_t>(handle));
        for (uint32_t i = 0; i < asked; ++i) out[i] = hostRecord(0x300 + i, 50 + i, {0x5A});
        *read = 2;
        *status = 0;
      });
  std::vector<StreamItem> items = untouchedItems(4);
  const ReadResult r = read(7, items, 4);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.count, 2u);
  EXPECT_EQ(items[1].messageId, 0x301u);
  EXPECT_EQ(items[1].timestamp, 51u);
  EXPECT_EQ(items[1].data[0], 0x5A);
  EXPECT_TRUE(itemUntouched(items[2]));
  EXPECT_EQ(read(7, items, 1).status, HAL_ERR_HandleError) << "the session is closed";
}

// The same, and then an open that the host answers with the very handle it
// just closed (hosts hand handles out again), still within the host's read:
// the read finishes in the buffer it started with, however large the new
// session's is, and the new session reads through a buffer of its own size.
// AddressSanitizer reports any write into a buffer already freed.
struct ReuseCase {
  const char* name;
  uint32_t newCapacity;
};
ZYN_PRINT_PARAM_AS(ReuseCase, param.name)

class HandleReusedDuringARead : public StreamSessionTest,
                                public testing::WithParamInterface<ReuseCase> {};

TEST_P(HandleReusedDuringARead, TouchesNoFreedBufferAndTheNewSessionHasItsOwn) {
  const uint32_t newCapacity = GetParam().newCapacity;
  open(7, 4);
  EXPECT_CALL(hal, CanCloseStreamSession(7));
  EXPECT_CALL(hal, CanOpenStreamSession(0, 0x100, 0x700, newCapacity, _))
      .WillOnce(DoAll(SetArgPointee<4>(0), Return(7)));
  EXPECT_CALL(hal, CanReadStreamSession(7, NotNull(), 4, _, _))
      .WillOnce([this, newCapacity](HAL_CANStreamHandle handle, HalStreamFrame* out, uint32_t asked,
                                    uint32_t* read, int32_t* status) {
        driver().canCloseStreamSession(static_cast<uint32_t>(handle));
        int32_t openStatus = -1;
        EXPECT_EQ(driver().canOpenStreamSession(0, 0x100, 0x700, newCapacity, &openStatus),
                  static_cast<uint32_t>(handle));
        EXPECT_EQ(openStatus, 0);
        for (uint32_t i = 0; i < asked; ++i) {
          out[i] = hostRecord(0x300 + i, 50 + i, {0x5A, static_cast<uint8_t>(i)});
        }
        *read = asked;
        *status = 0;
      });
  std::vector<StreamItem> items = untouchedItems(4);
  const ReadResult first = read(7, items, 4);
  EXPECT_EQ(first.status, 0);
  ASSERT_EQ(first.count, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].messageId, 0x300 + i);
    EXPECT_EQ(items[i].timestamp, 50 + i);
    EXPECT_EQ(items[i].data[1], i);
  }

  // The new session: the host is asked for no more than its buffer holds.
  const uint32_t asked = std::min<uint32_t>(newCapacity, 16);
  EXPECT_CALL(hal, CanReadStreamSession(7, NotNull(), asked, _, _))
      .WillOnce(
          Invoke(hostReads(std::vector<HalStreamFrame>(asked, hostRecord(0x9, 9, {9})), asked, 0)));
  std::vector<StreamItem> more = untouchedItems(16);
  const ReadResult second = read(7, more, 16);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.count, asked);
  EXPECT_EQ(more[asked - 1].messageId, 0x9u);
}

INSTANTIATE_TEST_SUITE_P(NewSessions, HandleReusedDuringARead,
                         testing::Values(ReuseCase{"smaller", 2}, ReuseCase{"larger", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- end to end on the simulated bus

class StreamOnSimBusTest : public SimBusTest {};

TEST_F(StreamOnSimBusTest, DeviceFramesComeOutOldestFirstAndOverrunDropsTheOldest) {
  int32_t status = -1;
  const uint32_t handle = driver().canOpenStreamSession(0, 0x100, 0x700, 3, &status);
  ASSERT_EQ(status, 0);

  const uint8_t payload[2] = {0xD0, 0xD1};
  driver().canSendMessage(0, 0x101, payload, 2, 0, &status);  // ours: never heard back
  ASSERT_EQ(status, 0);
  HALSIM_StepTiming(100);
  bus.inject(0, 0x1FF, {0x01});  // matches
  bus.inject(0, 0x200, {0x02});  // other ID
  bus.inject(1, 0x102, {0x03});  // other bus
  HALSIM_StepTiming(100);
  bus.inject(0, 0x103, {0x04});  // matches
  bus.inject(0, 0x104, {0x05});  // matches, fills the queue
  bus.inject(0, 0x105, {0x06});  // matches: 0x1FF, the oldest, is dropped

  std::vector<StreamItem> items = untouchedItems(10);
  uint32_t count = 0;
  driver().canReadStreamSession(handle, items.data(), 10, &count, &status);
  EXPECT_EQ(status, HAL_ERR_CANSessionOverrun);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(items[0].messageId, 0x103u);
  EXPECT_EQ(items[0].length, 1);
  EXPECT_EQ(items[0].data[0], 0x04);
  EXPECT_EQ(items[0].timestamp, static_cast<uint32_t>(start() + 200)) << "its low 32 bits";
  EXPECT_EQ(items[1].messageId, 0x104u);
  EXPECT_EQ(items[2].messageId, 0x105u);
  EXPECT_TRUE(itemUntouched(items[3]));

  driver().canReadStreamSession(handle, items.data(), 10, &count, &status);
  EXPECT_EQ(status, 0) << "the overrun is reported once";
  EXPECT_EQ(count, 0u);

  driver().canCloseStreamSession(handle);
  EXPECT_TRUE(bus.sessions().empty());
}

TEST_F(StreamOnSimBusTest, ReadsTakeAtMostWhatWasAsked) {
  int32_t status = -1;
  const uint32_t handle = driver().canOpenStreamSession(2, 0x0, 0x0, 8, &status);
  ASSERT_EQ(status, 0);
  for (uint8_t i = 0; i < 5; ++i) bus.inject(2, std11(0x10 + i), {i});
  std::vector<StreamItem> items = untouchedItems(2);
  uint32_t count = 0;
  driver().canReadStreamSession(handle, items.data(), 2, &count, &status);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(items[1].messageId, std11(0x11));
  ASSERT_EQ(bus.sessions().size(), 1u);
  EXPECT_EQ(bus.sessions()[0].queued, 3u);
  driver().canCloseStreamSession(handle);
}

TEST_F(StreamOnSimBusTest, TheBusRefusesWhatItCannotOpen) {
  int32_t status = 0;
  driver().canOpenStreamSession(0, 0, 0, 0, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange) << "room for no message";
  status = 0;
  driver().canOpenStreamSession(bus.busCount(), 0, 0, 4, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange) << "no such bus";
  EXPECT_TRUE(bus.sessions().empty());
}

// The mask applies to the session's own ID as much as to a frame's: a
// session collects a frame when (frame ID & mask) == (session ID & mask),
// whatever the session ID holds outside the mask.
struct MaskCase {
  uint32_t sessionId;
  uint32_t mask;
  uint32_t frameId;
  bool collected;
};
ZYN_PRINT_PARAM_AS(MaskCase, std::hex << "session " << param.sessionId << " mask " << param.mask
                                      << " frame " << param.frameId)

class StreamMaskOnSimBusTest : public StreamOnSimBusTest,
                               public testing::WithParamInterface<MaskCase> {};

TEST_P(StreamMaskOnSimBusTest, SessionIdBitsOutsideTheMaskDoNotCount) {
  const MaskCase c = GetParam();
  int32_t status = -1;
  const uint32_t handle = driver().canOpenStreamSession(0, c.sessionId, c.mask, 4, &status);
  ASSERT_EQ(status, 0);
  bus.inject(0, c.frameId, {0x42});
  std::vector<StreamItem> items = untouchedItems(4);
  uint32_t count = 0xEEEE;
  driver().canReadStreamSession(handle, items.data(), 4, &count, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(count, c.collected ? 1u : 0u);
  if (c.collected) {
    EXPECT_EQ(items[0].messageId, c.frameId);
    EXPECT_EQ(items[0].data[0], 0x42);
  }
  driver().canCloseStreamSession(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamMaskOnSimBusTest,
    testing::Values(MaskCase{0x0C0A05FF, 0x1FFFFF00, 0x0C0A0501, true},
                    MaskCase{0x0C0A05FF, 0x1FFFFF00, 0x0C0A05FF, true},
                    MaskCase{0x0C0A05FF, 0x1FFFFF00, 0x0C0A0500, true},
                    MaskCase{0x0C0A05FF, 0x1FFFFF00, 0x0C0A06FF, false},
                    MaskCase{0x1FFFFFFF, 0x00000000, 0x00000001, true},  // mask 0: every frame
                    MaskCase{0x1FFFFFFF, 0x00000000, std11(0x001), true},
                    // 11-bit: the flag bit inside the mask keeps 29-bit frames out.
                    MaskCase{std11(0x12F), 0x800007F0, std11(0x120), true},
                    MaskCase{std11(0x12F), 0x800007F0, std11(0x12A), true},
                    MaskCase{std11(0x12F), 0x800007F0, 0x00000120, false},
                    MaskCase{std11(0x12F), 0x800007F0, std11(0x130), false},
                    // Flag bits outside the mask do not count either.
                    MaskCase{std11(0x1AB), 0x000000F0, 0x0C0A05A0, true}));

}  // namespace
}  // namespace zyntest
