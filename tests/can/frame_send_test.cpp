// Sending single frames and the zeroed frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MockHal.h"
#include "PrintAs.h"

namespace zyntest {
namespace {

using testing::_;
using testing::DoAll;
using testing::Eq;
using testing::Invoke;
using testing::SetArgPointee;

class FrameSendTest : public MockHalTest {
 protected:
  // Captures the frame handed to the host by the next send.
  void expectSend(int32_t bus, uint32_t id, int32_t period, HalFrame* captured, int32_t* status) {
    EXPECT_CALL(hal, CanSendMessage(bus, id, _, period, Eq(status)))
        .WillOnce(DoAll(Invoke([captured](int32_t, uint32_t, const HalFrame* f, int32_t,
                                          int32_t*) { *captured = *f; }),
                        SetArgPointee<4>(0)));
  }
};

struct SendCase {
  uint8_t length;
};
ZYN_PRINT_PARAM_AS(SendCase, "length " << int{param.length})

class FrameSendLengths : public FrameSendTest, public testing::WithParamInterface<SendCase> {};

TEST_P(FrameSendLengths, HandsTheHostAZeroFilledFrameWithExactlyTheCallersBytes) {
  const uint8_t length = GetParam().length;
  std::array<uint8_t, 64> data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);

  HalFrame sent;
  std::memset(&sent, 0xEE, sizeof sent);
  int32_t status = -1;
  expectSend(3, 0x1234567, 25, &sent, &status);

  driver().canSendMessage(3, 0x1234567, data.data(), length, 25, &status);

  EXPECT_EQ(status, 0);
  // Up to 8 bytes is a classic frame; more needs the CAN FD data length,
  // and never the bit-rate switch.
  EXPECT_EQ(sent.flags, length > 8 ? HAL_CAN_FD_DATALENGTH : 0);
  EXPECT_EQ(sent.length, length);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(sent.data[i], i < length ? data[i] : 0) << "data byte " << i;
  }
  EXPECT_EQ(sent.padding[0] | sent.padding[1] | sent.padding[2], 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameSendLengths,
                         testing::Values(SendCase{0}, SendCase{1}, SendCase{8}, SendCase{9},
                                         SendCase{12}, SendCase{63}, SendCase{64}),
                         [](const auto& info) {
                           return "length" + std::to_string(info.param.length);
                         });

TEST_F(FrameSendTest, PassesTheHostStatusThrough) {
  const uint8_t data[2] = {1, 2};
  int32_t status = 0;
  EXPECT_CALL(hal, CanSendMessage(0, 0x10, _, -7, &status)).WillOnce(SetArgPointee<4>(-1234));
  driver().canSendMessage(0, 0x10, data, 2, -7, &status);
  EXPECT_EQ(status, -1234);
}

// A host that writes the status only on failure, as the framework's
// simulation does: a stale status of the caller must not come back from a
// send that succeeded.
TEST_F(FrameSendTest, StatusIsZeroWhenTheHostLeavesItAlone) {
  const uint8_t data[1] = {7};
  int32_t status = HAL_ERR_CANMessageNotFound;
  EXPECT_CALL(hal, CanSendMessage(0, 0x10, _, 0, &status));
  driver().canSendMessage(0, 0x10, data, 1, 0, &status);
  EXPECT_EQ(status, 0);

  status = -1;
  EXPECT_CALL(hal, CanSendMessage(0, 0x40000010, _, 0, &status));
  driver().canSendZeroedFrame(0, 0x10, 1, 0, &status);
  EXPECT_EQ(status, 0);
}

struct RejectedSend {
  const char* name;
  bool nullData;
  uint8_t length;
};
ZYN_PRINT_PARAM_AS(RejectedSend, param.name)

class RejectedSends : public FrameSendTest, public testing::WithParamInterface<RejectedSend> {};

// Cutting such a frame down would report success for a frame the caller
// never meant to send; the host is not called at all.
TEST_P(RejectedSends, AreNotSentAndReportParameterOutOfRange) {
  std::array<uint8_t, 255> data{};
  int32_t status = 0;
  driver().canSendMessage(0, 0x20, GetParam().nullData ? nullptr : data.data(),
                          GetParam().length, 0, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RejectedSends,
    testing::Values(RejectedSend{"length65", false, 65}, RejectedSend{"length255", false, 255},
                    RejectedSend{"nullDataLength1", true, 1},
                    RejectedSend{"nullDataLength64", true, 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameSendTest, NullDataWithLengthZeroIsAnEmptyFrame) {
  HalFrame sent;
  int32_t status = -1;
  expectSend(0, 0x30, 0, &sent, &status);
  driver().canSendMessage(0, 0x30, nullptr, 0, 0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sent.length, 0);
}

struct ZeroedCase {
  uint32_t id;
  uint8_t length;
  uint32_t sentId;
};
ZYN_PRINT_PARAM_AS(ZeroedCase, "id " << param.id << " length " << int{param.length})

class ZeroedFrames : public FrameSendTest, public testing::WithParamInterface<ZeroedCase> {};

TEST_P(ZeroedFrames, SetBit30AndSendZeros) {
  const ZeroedCase c = GetParam();
  HalFrame sent;
  std::memset(&sent, 0xEE, sizeof sent);
  int32_t status = -1;
  expectSend(2, c.sentId, 40, &sent, &status);
  driver().canSendZeroedFrame(2, c.id, c.length, 40, &status);
  EXPECT_EQ(sent.length, c.length);
  const std::array<uint8_t, 64> zeros{};
  EXPECT_EQ(std::memcmp(sent.data, zeros.data(), 64), 0);
}

INSTANTIATE_TEST_SUITE_P(Ids, ZeroedFrames,
                         testing::Values(ZeroedCase{0x123, 8, 0x40000123},
                                         ZeroedCase{0x40000123, 8, 0x40000123},
                                         ZeroedCase{0x1FFFFFFF, 8, 0x5FFFFFFF},
                                         ZeroedCase{0xFFFFFFFF, 1, 0xFFFFFFFF},
                                         ZeroedCase{0x0, 0, 0x40000000}),
                         [](const auto& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "id%08X_length%u", info.param.id,
                                         unsigned{info.param.length});
                           return std::string(name);
                         });

TEST_F(FrameSendTest, ZeroedFrameAboveSixtyFourBytesIsRejected) {
  int32_t status = 0;
  driver().canSendZeroedFrame(0, 0x1, 65, 0, &status);
  EXPECT_EQ(status, HAL_ERR_ParameterOutOfRange);
}

// CAN FD has no remote frames, and a classic frame carries at most 8 bytes:
// a remote frame of 9 to 64 bytes cannot go on any bus. Nothing is sent (the
// strict mock host fails the test on any call) and the status says why.
struct RemoteCase {
  const char* name;
  bool zeroedSlot;  // slot 5, which sets the remote bit itself; else slot 1
  uint32_t id;
  uint8_t length;
};
ZYN_PRINT_PARAM_AS(RemoteCase, param.name)

class RemoteFramesTooLong : public FrameSendTest, public testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteFramesTooLong, AreNotSentAndReportAnInvalidBuffer) {
  const RemoteCase c = GetParam();
  const std::array<uint8_t, 64> data{};
  int32_t status = 0x7777;
  if (c.zeroedSlot) {
    driver().canSendZeroedFrame(1, c.id, c.length, 20, &status);
  } else {
    driver().canSendMessage(1, c.id, data.data(), c.length, 20, &status);
  }
  EXPECT_EQ(status, HAL_ERR_CANInvalidBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    CanFdHasNoRemoteFrames, RemoteFramesTooLong,
    testing::Values(RemoteCase{"send11BitLength9", false, 0xC0000123, 9},
                    RemoteCase{"send29BitLength12", false, 0x40000123, 12},
                    RemoteCase{"send29BitLength64", false, 0x5FFFFFFF, 64},
                    RemoteCase{"zeroedLength9", true, 0x123, 9},
                    RemoteCase{"zeroedLength63", true, 0x80000123, 63},
                    RemoteCase{"zeroedLength64", true, 0x1FFFFFFF, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// Up to 8 bytes a remote frame is a classic one, and goes out.
TEST_F(FrameSendTest, RemoteFrameOfEightBytesIsSentAsAClassicFrame) {
  const std::array<uint8_t, 8> data{};
  HalFrame sent;
  std::memset(&sent, 0xEE, sizeof sent);
  int32_t status = -1;
  expectSend(1, 0xC0000123, 0, &sent, &status);
  driver().canSendMessage(1, 0xC0000123, data.data(), 8, 0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sent.flags, 0);
  EXPECT_EQ(sent.length, 8);
}

}  // namespace
}  // namespace zyntest
