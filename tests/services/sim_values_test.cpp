// Simulation devices and values, with the record conversion both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "MockHost.h"
#include "PrintAs.h"
#include "SimRobotTest.h"

namespace zyntest {
namespace {

using testing::_;
using testing::Return;
using testing::StrEq;

struct TypeCase {
  int32_t callerType;
  int32_t hostType;
};
ZYN_PRINT_PARAM_AS(TypeCase, param.callerType)

const uint8_t kPayload[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

class ValueTypes : public MockHostTest, public testing::WithParamInterface<TypeCase> {
 protected:
  DriverValue callerValue() const {
    DriverValue v;
    std::memset(&v, 0x5C, sizeof v);
    v.type = GetParam().callerType;
    std::memcpy(v.payload, kPayload, 8);
    return v;
  }
};

void expectHostValue(const HalValue* v, int32_t type) {
  EXPECT_EQ(std::memcmp(v->payload, kPayload, 8), 0);
  EXPECT_EQ(v->type, type);
  EXPECT_EQ(v->padding, 0) << "no stray bytes cross to the host";
}

TEST_P(ValueTypes, CallerToHostOnCreateAndSet) {
  const DriverValue v = callerValue();
  EXPECT_CALL(hal, CreateSimValue(11, StrEq("speed"), -3, _))
      .WillOnce([&](HAL_SimDeviceHandle, const char*, int32_t, const HalValue* h) {
        expectHostValue(h, GetParam().hostType);
        return 12;
      });
  EXPECT_EQ(driver().simCreateValue(11, "speed", -3, &v), 12);

  EXPECT_CALL(hal, SetSimValue(12, _)).WillOnce([&](HAL_SimValueHandle, const HalValue* h) {
    expectHostValue(h, GetParam().hostType);
  });
  driver().simSetValue(12, &v);
}

TEST_P(ValueTypes, HostToCallerLeavesBytesFourToSevenAlone) {
  EXPECT_CALL(hal, GetSimValue(12, _)).WillOnce([](HAL_SimValueHandle, HalValue* h) {
    EXPECT_EQ(h->type, 0) << "starts from a zeroed record";
    std::memcpy(h->payload, kPayload, 8);
    h->type = GetParam().callerType;  // here the host's own code
  });
  DriverValue out;
  std::memset(&out, 0x5C, sizeof out);
  driver().simGetValue(12, &out);
  EXPECT_EQ(out.type, GetParam().hostType);
  EXPECT_EQ(std::memcmp(out.payload, kPayload, 8), 0);
  for (uint8_t b : out.reserved) EXPECT_EQ(b, 0x5C);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ValueTypes,
    testing::Values(TypeCase{1, 1}, TypeCase{2, 2}, TypeCase{4, 4}, TypeCase{8, 8},
                    TypeCase{16, 16}, TypeCase{0, 0}, TypeCase{3, 0}, TypeCase{32, 0},
                    TypeCase{-1, 0}, TypeCase{INT32_MIN, 0}, TypeCase{INT32_MAX, 0}),
    [](const auto& info) {
      const int32_t t = info.param.callerType;
      return "type" + (t < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(t))
                             : std::to_string(t));
    });

TEST_F(MockHostTest, UntouchedHostRecordReadsAsAnUntypedZero) {
  EXPECT_CALL(hal, GetSimValue(3, _));
  DriverValue out;
  std::memset(&out, 0x5C, sizeof out);
  driver().simGetValue(3, &out);
  EXPECT_EQ(out.type, 0);
  for (uint8_t b : out.payload) EXPECT_EQ(b, 0);
}

TEST_F(MockHostTest, DeviceCallsPassStraightThrough) {
  EXPECT_CALL(hal, CreateSimDevice(StrEq("arm"))).WillOnce(Return(-8));
  EXPECT_CALL(hal, FreeSimDevice(-8));
  EXPECT_EQ(driver().simCreateDevice("arm"), -8);
  driver().simFreeDevice(-8);
}

// --- the simulated robot's registry

class SimValuesOnRobotTest : public SimRobotTest {
 protected:
  static DriverValue doubleValue(double d) {
    DriverValue v{};
    v.type = kValueTypeDouble;
    std::memcpy(v.payload, &d, 8);
    return v;
  }
};

TEST_F(SimValuesOnRobotTest, ValuesRoundTripThroughTheHost) {
  const int32_t device = driver().simCreateDevice("Arm[3]");
  ASSERT_NE(device, 0);
  const DriverValue initial = doubleValue(1.5);
  const int32_t value = driver().simCreateValue(device, "position", 0, &initial);
  ASSERT_NE(value, 0);

  const DriverValue later = doubleValue(-2.25);
  driver().simSetValue(value, &later);
  DriverValue out{};
  driver().simGetValue(value, &out);
  EXPECT_EQ(out.type, kValueTypeDouble);
  double d;
  std::memcpy(&d, out.payload, 8);
  EXPECT_EQ(d, -2.25);

  const auto devices = zynhost::sim::SimDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Arm[3]");
  ASSERT_EQ(devices[0].values.size(), 1u);
  EXPECT_EQ(devices[0].values[0].name, "position");
}

TEST_F(SimValuesOnRobotTest, DuplicateDeviceNamesAreRefused) {
  EXPECT_NE(driver().simCreateDevice("Drive"), 0);
  EXPECT_EQ(driver().simCreateDevice("Drive"), 0);
}

TEST_F(SimValuesOnRobotTest, FreeingADeviceFreesItsValues) {
  const int32_t device = driver().simCreateDevice("Wrist");
  const DriverValue v = doubleValue(4.0);
  const int32_t value = driver().simCreateValue(device, "angle", 1, &v);
  driver().simFreeDevice(device);
  EXPECT_TRUE(zynhost::sim::SimDevices().empty());
  DriverValue out{};
  driver().simGetValue(value, &out);
  EXPECT_EQ(out.type, 0) << "a freed value reads as nothing";
  EXPECT_NE(driver().simCreateDevice("Wrist"), 0) << "the name is free again";
}

}  // namespace
}  // namespace zyntest
