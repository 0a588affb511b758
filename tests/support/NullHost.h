// A host that answers every CAN call at once, without allocating, and drops
// every diagnostic, attached through the framework's simulation callbacks: for benchmarks that measure
// the driver's own cost against the host's, and for the test that counts
// the driver's heap allocations.
#pragma once

#include <cstring>

#include "HalApi.h"

namespace zyntest {

class NullHost {
 public:
  // The next receives report this status: 0, a fresh 8-byte frame; any
  // other, no frame (length 0, as a bus hands out then).
  int32_t receiveStatus = 0;
  // The next stream reads report this many records.
  uint32_t streamCount = 0;
  // What a fresh frame is stamped with.
  uint64_t stamp = 1'000'000;

  NullHost() {
    uids_[0] = HALSIM_RegisterCanSendMessageCallback(
        [](const char*, void*, int32_t, uint32_t, const HalFrame*, int32_t, int32_t* status) {
          *status = 0;
        },
        this);
    uids_[1] = HALSIM_RegisterCanReceiveMessageCallback(
        [](const char*, void* p, int32_t, uint32_t id, HalTimedFrame* frame, int32_t* status) {
          const auto& self = *static_cast<NullHost*>(p);
          *status = self.receiveStatus;
          if (self.receiveStatus != 0) {
            frame->frame.length = 0;
            return;
          }
          frame->timestamp = self.stamp;
          frame->frame.length = 8;
          std::memcpy(frame->frame.data, &id, sizeof id);
        },
        this);
    uids_[2] = HALSIM_RegisterCanOpenStreamCallback(
        [](const char*, void* p, int32_t* handle, int32_t, uint32_t, uint32_t, uint32_t,
           int32_t* status) {
          *handle = static_cast<NullHost*>(p)->nextStreamHandle_++;
          *status = 0;
        },
        this);
    uids_[3] = HALSIM_RegisterCanReadStreamCallback(
        [](const char*, void* p, int32_t, HalStreamFrame*, uint32_t asked, uint32_t* read,
           int32_t* status) {
          const uint32_t count = static_cast<NullHost*>(p)->streamCount;
          *read = count < asked ? count : asked;
          *status = 0;
        },
        this);
    // Diagnostics vanish without a trace.
    HALSIM_SetSendError([](HAL_Bool, int32_t, const HalString*, const HalString*,
                           const HalString*, HAL_Bool) { return 0; });
    HALSIM_SetSendConsoleLine([](const HalString*) { return 0; });
  }
  ~NullHost() {
    HALSIM_SetSendError(nullptr);
    HALSIM_SetSendConsoleLine(nullptr);
    HALSIM_CancelCanSendMessageCallback(uids_[0]);
    HALSIM_CancelCanReceiveMessageCallback(uids_[1]);
    HALSIM_CancelCanOpenStreamCallback(uids_[2]);
    HALSIM_CancelCanReadStreamCallback(uids_[3]);
  }
  NullHost(const NullHost&) = delete;
  NullHost& operator=(const NullHost&) = delete;

 private:
  int32_t nextStreamHandle_ = 1;
  int32_t uids_[4] = {};
};

}  // namespace zyntest
