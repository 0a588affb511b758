// A host whose every function returns at once, without allocating: for
// benchmarks that measure the driver's own cost, and for the test that
// counts the driver's heap allocations.
#pragma once

#include <cstring>

#include "zynhost/HalBackend.h"
#include "zynhost/Util.h"

namespace zyntest {

class NullHost final : public zynhost::HalBackend, public zynhost::UtilBackend {
 public:
  // The next receives report this status (0: a fresh frame).
  int32_t receiveStatus = 0;
  // The next stream reads report this many records.
  uint32_t streamCount = 0;
  int32_t nextStreamHandle = 1;

  HAL_Bool Initialize(int32_t, int32_t) override { return 1; }
  void CanSendMessage(int32_t, uint32_t, const HalFrame*, int32_t, int32_t* status) override {
    *status = 0;
  }
  void CanReceiveMessage(int32_t, uint32_t id, HalTimedFrame* frame, int32_t* status) override {
    *status = receiveStatus;
    if (receiveStatus != 0) return;
    frame->timestamp = now;
    frame->frame.length = 8;
    std::memcpy(frame->frame.data, &id, sizeof id);
  }
  HAL_CANStreamHandle CanOpenStreamSession(int32_t, uint32_t, uint32_t, uint32_t,
                                           int32_t* status) override {
    *status = 0;
    return nextStreamHandle++;
  }
  void CanReadStreamSession(HAL_CANStreamHandle, HalStreamFrame*, uint32_t asked, uint32_t* read,
                            int32_t* status) override {
    *read = streamCount < asked ? streamCount : asked;
    *status = 0;
  }
  void CanCloseStreamSession(HAL_CANStreamHandle) override {}
  HAL_SimDeviceHandle CreateSimDevice(const char*) override { return 1; }
  void FreeSimDevice(HAL_SimDeviceHandle) override {}
  HAL_SimValueHandle CreateSimValue(HAL_SimDeviceHandle, const char*, int32_t,
                                    const HalValue*) override {
    return 2;
  }
  void SetSimValue(HAL_SimValueHandle, const HalValue* v) override { value = *v; }
  void GetSimValue(HAL_SimValueHandle, HalValue* out) override { *out = value; }
  HAL_Bool GetOutputsEnabled() override { return 1; }
  HAL_NotifierHandle CreateNotifier(int32_t* status) override {
    *status = 0;
    return 3;
  }
  void SetNotifierAlarm(HAL_NotifierHandle, uint64_t, uint64_t, HAL_Bool, HAL_Bool,
                        int32_t* status) override {
    *status = 0;
  }
  void CancelNotifierAlarm(HAL_NotifierHandle, HAL_Bool, int32_t* status) override { *status = 0; }
  void DestroyNotifier(HAL_NotifierHandle) override {}
  uint64_t GetMonotonicTime() override { return now; }
  const char* GetErrorMessage(int32_t) override { return "status"; }
  int32_t SendError(HAL_Bool, int32_t, const HalString*, const HalString*, const HalString*,
                    HAL_Bool) override {
    return 0;
  }
  int32_t SendConsoleLine(const HalString*) override { return 0; }
  void ReportUsage(const HalString*, const HalString*) override {}

  uint64_t Now() override { return now; }
  bool WaitForObject(int32_t) override { return true; }

  uint64_t now = 1'000'000;
  HalValue value{};
};

// Installs a NullHost for HAL and utility calls alike.
class ScopedNullHost {
 public:
  NullHost host;

 private:
  zynhost::ScopedHalBackend hal_{host};
  zynhost::ScopedUtilBackend util_{host};
};

}  // namespace zyntest
