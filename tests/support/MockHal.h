// A GoogleMock host, attached to the HAL through the framework's simulation
// API: the CAN callbacks (HALSIM_RegisterCan...Callback) and the error and
// console handlers (HALSIM_SetSendError, HALSIM_SetSendConsoleLine). Tests
// check the exact arguments the driver hands the HAL with it, on the host
// substitute or on the framework's own libwpiHal.so.
//
//   testing::StrictMock<MockHal> hal;
//   ScopedMockHal attach(hal);
//   EXPECT_CALL(hal, CanSendMessage(0, 0x123, _, 0, _));
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "HalApi.h"
#include "testing/ZynLibWpiTesting.h"

namespace zyntest {

class MockHal {
 public:
  MOCK_METHOD(void, CanSendMessage, (int32_t, uint32_t, const HalFrame*, int32_t, int32_t*));
  MOCK_METHOD(void, CanReceiveMessage, (int32_t, uint32_t, HalTimedFrame*, int32_t*));
  // The handle returned is the one the open callback hands the HAL.
  MOCK_METHOD(HAL_CANStreamHandle, CanOpenStreamSession,
              (int32_t, uint32_t, uint32_t, uint32_t, int32_t*));
  MOCK_METHOD(void, CanReadStreamSession,
              (HAL_CANStreamHandle, HalStreamFrame*, uint32_t, uint32_t*, int32_t*));
  MOCK_METHOD(void, CanCloseStreamSession, (HAL_CANStreamHandle));
  MOCK_METHOD(int32_t, SendError,
              (HAL_Bool, int32_t, const HalString*, const HalString*, const HalString*, HAL_Bool));
  MOCK_METHOD(int32_t, SendConsoleLine, (const HalString*));
};

// Attaches `hal` for as long as it lives, and detaches it again. The error
// and console handlers take no parameter, so one MockHal at a time.
class ScopedMockHal {
 public:
  explicit ScopedMockHal(MockHal& hal) {
    current() = &hal;
    uids_[0] = HALSIM_RegisterCanSendMessageCallback(
        [](const char*, void* p, int32_t bus, uint32_t id, const HalFrame* frame, int32_t period,
           int32_t* status) { mock(p).CanSendMessage(bus, id, frame, period, status); },
        &hal);
    uids_[1] = HALSIM_RegisterCanReceiveMessageCallback(
        [](const char*, void* p, int32_t bus, uint32_t id, HalTimedFrame* frame, int32_t* status) {
          mock(p).CanReceiveMessage(bus, id, frame, status);
        },
        &hal);
    uids_[2] = HALSIM_RegisterCanOpenStreamCallback(
        [](const char*, void* p, int32_t* handle, int32_t bus, uint32_t id, uint32_t mask,
           uint32_t max,
           int32_t* status) { *handle = mock(p).CanOpenStreamSession(bus, id, mask, max, status); },
        &hal);
    uids_[3] = HALSIM_RegisterCanCloseStreamCallback(
        [](const char*, void* p, int32_t handle) { mock(p).CanCloseStreamSession(handle); }, &hal);
    uids_[4] = HALSIM_RegisterCanReadStreamCallback(
        [](const char*, void* p, int32_t handle, HalStreamFrame* messages, uint32_t toRead,
           uint32_t* read, int32_t* status) {
          mock(p).CanReadStreamSession(handle, messages, toRead, read, status);
        },
        &hal);
    HALSIM_SetSendError([](HAL_Bool isError, int32_t code, const HalString* details,
                           const HalString* location, const HalString* callStack, HAL_Bool print) {
      return current()->SendError(isError, code, details, location, callStack, print);
    });
    HALSIM_SetSendConsoleLine(
        [](const HalString* line) { return current()->SendConsoleLine(line); });
  }

  ~ScopedMockHal() {
    HALSIM_CancelCanSendMessageCallback(uids_[0]);
    HALSIM_CancelCanReceiveMessageCallback(uids_[1]);
    HALSIM_CancelCanOpenStreamCallback(uids_[2]);
    HALSIM_CancelCanCloseStreamCallback(uids_[3]);
    HALSIM_CancelCanReadStreamCallback(uids_[4]);
    HALSIM_SetSendError(nullptr);
    HALSIM_SetSendConsoleLine(nullptr);
    current() = nullptr;
  }

  ScopedMockHal(const ScopedMockHal&) = delete;
  ScopedMockHal& operator=(const ScopedMockHal&) = delete;

 private:
  static MockHal& mock(void* param) { return *static_cast<MockHal*>(param); }
  static MockHal*& current() {
    static MockHal* instance = nullptr;
    return instance;
  }

  int32_t uids_[5] = {};
};

// A strict mock host attached for the lifetime of the fixture (any call a
// test did not expect fails it), and a driver of the test's own.
class MockHalTest : public ::testing::Test {
 protected:
  ZYNLibDriver& driver() { return *driver_; }

  testing::StrictMock<MockHal> hal;

 private:
  ScopedMockHal attach_{hal};
  zynlib::OwnedDriver driver_ = zynlib::NewDriver();
};

// Matches a HalString holding exactly `text`, NUL-terminated.
MATCHER_P(HalText, text, "") {
  return arg != nullptr && arg->str != nullptr &&
         std::string(arg->str, arg->len) == std::string(text) && arg->str[arg->len] == '\0';
}

}  // namespace zyntest
