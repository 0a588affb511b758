// GoogleMock backends for the host substitute, for tests that check the
// exact arguments the driver hands the host.
#pragma once

#include <gmock/gmock.h>

#include "ZynLibWpiDriver.h"
#include "zynhost/HalBackend.h"
#include "zynhost/Util.h"

namespace zyntest {

class MockHal : public zynhost::HalBackend {
 public:
  MOCK_METHOD(HAL_Bool, Initialize, (int32_t, int32_t), (override));
  MOCK_METHOD(void, CanSendMessage, (int32_t, uint32_t, const HalFrame*, int32_t, int32_t*),
              (override));
  MOCK_METHOD(void, CanReceiveMessage, (int32_t, uint32_t, HalTimedFrame*, int32_t*),
              (override));
  MOCK_METHOD(HAL_CANStreamHandle, CanOpenStreamSession,
              (int32_t, uint32_t, uint32_t, uint32_t, int32_t*), (override));
  MOCK_METHOD(void, CanReadStreamSession,
              (HAL_CANStreamHandle, HalStreamFrame*, uint32_t, uint32_t*, int32_t*), (override));
  MOCK_METHOD(void, CanCloseStreamSession, (HAL_CANStreamHandle), (override));
  MOCK_METHOD(HAL_SimDeviceHandle, CreateSimDevice, (const char*), (override));
  MOCK_METHOD(void, FreeSimDevice, (HAL_SimDeviceHandle), (override));
  MOCK_METHOD(HAL_SimValueHandle, CreateSimValue,
              (HAL_SimDeviceHandle, const char*, int32_t, const HalValue*), (override));
  MOCK_METHOD(void, SetSimValue, (HAL_SimValueHandle, const HalValue*), (override));
  MOCK_METHOD(void, GetSimValue, (HAL_SimValueHandle, HalValue*), (override));
  MOCK_METHOD(HAL_Bool, GetOutputsEnabled, (), (override));
  MOCK_METHOD(HAL_NotifierHandle, CreateNotifier, (int32_t*), (override));
  MOCK_METHOD(void, SetNotifierAlarm,
              (HAL_NotifierHandle, uint64_t, uint64_t, HAL_Bool, HAL_Bool, int32_t*), (override));
  MOCK_METHOD(void, CancelNotifierAlarm, (HAL_NotifierHandle, HAL_Bool, int32_t*), (override));
  MOCK_METHOD(void, DestroyNotifier, (HAL_NotifierHandle), (override));
  MOCK_METHOD(uint64_t, GetMonotonicTime, (), (override));
  MOCK_METHOD(const char*, GetErrorMessage, (int32_t), (override));
  MOCK_METHOD(int32_t, SendError,
              (HAL_Bool, int32_t, const HalString*, const HalString*, const HalString*, HAL_Bool),
              (override));
  MOCK_METHOD(int32_t, SendConsoleLine, (const HalString*), (override));
  MOCK_METHOD(void, ReportUsage, (const HalString*, const HalString*), (override));
};

class MockUtil : public zynhost::UtilBackend {
 public:
  MOCK_METHOD(uint64_t, Now, (), (override));
  MOCK_METHOD(bool, WaitForObject, (int32_t), (override));
};

// A strict mock host installed for the lifetime of the fixture (any HAL call
// a test did not expect fails it), and a driver of the test's own.
class MockHostTest : public ::testing::Test {
 protected:
  ZYNLibDriver& driver() { return driver_; }

  // StrictMock makes any HAL call without a matching EXPECT_CALL fail the test.
  testing::StrictMock<MockHal> hal;
  // NiceMock lets calls to Now and WaitForObject that have no expectation pass quietly, returning
  // default values.
  testing::NiceMock<MockUtil> util;

 private:
  // Members are built in declaration order. driver_ is therefore constructed before the mocks are
  // installed and destroyed after they are removed, so calls made in its constructor or destructor
  // never reach hal or util.
  zynlib::ZynLibWpiDriver driver_;
  zynhost::ScopedHalBackend useHal_{hal};
  zynhost::ScopedUtilBackend useUtil_{util};
};

// Matches a HalString holding exactly `text`.
MATCHER_P(HalText, text, "") {
  // The byte at str[len] must also be NUL. For "abc" with len 3, str[3] must be '\0', so correct
  // text without a terminator still fails the match.
  return arg != nullptr && arg->str != nullptr &&
         std::string(arg->str, arg->len) == std::string(text) && arg->str[arg->len] == '\0';
}

}  // namespace zyntest
