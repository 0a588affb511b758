// zynhost/HalBackend.h - what the substitute's HAL_ functions forward to.
//
// Every HAL_ function of libwpiHal.so is a thin forwarder onto the installed
// backend. The default backend is the simulated robot (zynhost/SimHal.h). A
// test that must check the exact arguments of HAL calls installs its own
// backend, typically a GoogleMock, for as long as a ScopedHalBackend lives:
//
//   testing::NiceMock<MockHal> hal;
//   zynhost::ScopedHalBackend use(hal);
//   EXPECT_CALL(hal, CanSendMessage(0, 0x123, _, 0, _));
#pragma once

#include <cstdint>

#include "HalApi.h"

namespace zynhost {

class HalBackend {
 public:
  virtual ~HalBackend() = default;

  virtual HAL_Bool Initialize(int32_t timeout, int32_t mode) = 0;

  virtual void CanSendMessage(int32_t bus, uint32_t messageId, const HalFrame* frame,
                              int32_t periodMs, int32_t* status) = 0;
  virtual void CanReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                                 int32_t* status) = 0;
  virtual HAL_CANStreamHandle CanOpenStreamSession(int32_t bus, uint32_t messageId,
                                                   uint32_t idMask, uint32_t maxMessages,
                                                   int32_t* status) = 0;
  virtual void CanReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                                    uint32_t messagesToRead, uint32_t* messagesRead,
                                    int32_t* status) = 0;
  virtual void CanCloseStreamSession(HAL_CANStreamHandle session) = 0;

  virtual HAL_SimDeviceHandle CreateSimDevice(const char* name) = 0;
  virtual void FreeSimDevice(HAL_SimDeviceHandle device) = 0;
  virtual HAL_SimValueHandle CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                            int32_t direction, const HalValue* initialValue) = 0;
  virtual void SetSimValue(HAL_SimValueHandle value, const HalValue* newValue) = 0;
  virtual void GetSimValue(HAL_SimValueHandle value, HalValue* valueOut) = 0;

  virtual HAL_Bool GetOutputsEnabled() = 0;
  virtual HAL_NotifierHandle CreateNotifier(int32_t* status) = 0;
  virtual void SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime,
                                uint64_t intervalTime, HAL_Bool absolute, HAL_Bool ack,
                                int32_t* status) = 0;
  virtual void CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack,
                                   int32_t* status) = 0;
  virtual void DestroyNotifier(HAL_NotifierHandle notifier) = 0;
  virtual uint64_t GetMonotonicTime() = 0;

  virtual const char* GetErrorMessage(int32_t code) = 0;
  virtual int32_t SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                            const HalString* location, const HalString* callStack,
                            HAL_Bool printMsg) = 0;
  virtual int32_t SendConsoleLine(const HalString* line) = 0;
  virtual void ReportUsage(const HalString* resource, const HalString* data) = 0;
};

// The simulated robot, the backend in use when no other is installed.
HalBackend& SimulatedHal();

class ScopedHalBackend {
 public:
  explicit ScopedHalBackend(HalBackend& backend);
  ~ScopedHalBackend();
  ScopedHalBackend(const ScopedHalBackend&) = delete;
  ScopedHalBackend& operator=(const ScopedHalBackend&) = delete;

 private:
  HalBackend* previous_;
};

}  // namespace zynhost
