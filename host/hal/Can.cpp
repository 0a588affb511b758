// CAN in the framework's desktop simulation: every HAL_CAN_ call is handed
// to the callbacks registered for its kind (a simulated bus, a test), and
// the HAL itself decides nothing. In particular it writes no status: a
// callback writes one on error, or the caller's value stays.
//
// Every call here, registration and cancelling included, needs an
// initialised HAL and aborts before HAL_Initialize. A receive writes the
// frame's length and reads the status before the callbacks, so a null frame
// or status, which crashes the framework, aborts here. How callbacks are kept
// and called (uids, reuse of freed slots, the lock held during a dispatch)
// is CallbackRegistry.h's.
#include "CallbackRegistry.h"
#include "HalApi.h"
#include "HalState.h"

namespace zynhost {
namespace {

struct CanData {
  CallbackRegistry<HAL_CAN_SendMessageCallback> send;
  CallbackRegistry<HAL_CAN_ReceiveMessageCallback> receive;
  CallbackRegistry<HAL_CAN_OpenStreamSessionCallback> openStream;
  CallbackRegistry<HAL_CAN_CloseStreamSessionCallback> closeStream;
  CallbackRegistry<HAL_CAN_ReadStreamSessionCallback> readStream;
  CallbackRegistry<HAL_CAN_GetCANStatusCallback> status;
};

CanData& can() {
  // Never destroyed: CAN calls may still arrive while the process exits.
  static CanData* const instance = new CanData;
  return *instance;
}

// What a receive's length reads when no callback answered.
constexpr uint8_t kUnanswered = 100;

}  // namespace
}  // namespace zynhost

using zynhost::can;

extern "C" {

void HAL_CAN_SendMessage(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
                         int32_t* status) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().send.invoke("SendMessage", bus, messageId, frame, periodMs, status);
}

void HAL_CAN_ReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                            int32_t* status) {
  ZYNHOST_REQUIRE_INITIALIZED();
  // The framework writes both before any callback runs.
  if (frame == nullptr) zynhost::Fail(__func__, "called with a null frame");
  if (status == nullptr) zynhost::Fail(__func__, "called with a null status");
  frame->frame.length = zynhost::kUnanswered;
  const int32_t before = *status;
  can().receive.invoke("ReceiveMessage", bus, messageId, frame, status);
  if (frame->frame.length == zynhost::kUnanswered && *status == before) {
    *status = HAL_ERR_CANMessageNotFound;
  }
}

void HAL_CAN_GetCANStatus(int32_t bus, float* percentBusUtilization, uint32_t* busOffCount,
                          uint32_t* txFullCount, uint32_t* receiveErrorCount,
                          uint32_t* transmitErrorCount, int32_t* status) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().status.invoke("GetCanStatus", bus, percentBusUtilization, busOffCount, txFullCount,
                      receiveErrorCount, transmitErrorCount, status);
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                              uint32_t maxMessages, int32_t* status) {
  ZYNHOST_REQUIRE_INITIALIZED();
  int32_t handle = 0;
  can().openStream.invoke("OpenStream", &handle, bus, messageId, idMask, maxMessages, status);
  return handle;
}

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().readStream.invoke("ReadStream", session, messages, messagesToRead, messagesRead, status);
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle session) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().closeStream.invoke("CloseStream", session);
}

int32_t HALSIM_RegisterCanSendMessageCallback(HAL_CAN_SendMessageCallback callback, void* param) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return can().send.add(__func__, callback, param);
}
void HALSIM_CancelCanSendMessageCallback(int32_t uid) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().send.cancel(uid);
}

int32_t HALSIM_RegisterCanReceiveMessageCallback(HAL_CAN_ReceiveMessageCallback callback,
                                                 void* param) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return can().receive.add(__func__, callback, param);
}
void HALSIM_CancelCanReceiveMessageCallback(int32_t uid) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().receive.cancel(uid);
}

int32_t HALSIM_RegisterCanOpenStreamCallback(HAL_CAN_OpenStreamSessionCallback callback,
                                             void* param) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return can().openStream.add(__func__, callback, param);
}
void HALSIM_CancelCanOpenStreamCallback(int32_t uid) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().openStream.cancel(uid);
}

int32_t HALSIM_RegisterCanCloseStreamCallback(HAL_CAN_CloseStreamSessionCallback callback,
                                              void* param) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return can().closeStream.add(__func__, callback, param);
}
void HALSIM_CancelCanCloseStreamCallback(int32_t uid) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().closeStream.cancel(uid);
}

int32_t HALSIM_RegisterCanReadStreamCallback(HAL_CAN_ReadStreamSessionCallback callback,
                                             void* param) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return can().readStream.add(__func__, callback, param);
}
void HALSIM_CancelCanReadStreamCallback(int32_t uid) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().readStream.cancel(uid);
}

int32_t HALSIM_RegisterCanGetCANStatusCallback(HAL_CAN_GetCANStatusCallback callback, void* param) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return can().status.add(__func__, callback, param);
}
void HALSIM_CancelCanGetCANStatusCallback(int32_t uid) {
  ZYNHOST_REQUIRE_INITIALIZED();
  can().status.cancel(uid);
}

void HALSIM_ResetCanData(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  zynhost::CanData& data = can();
  data.send.reset(__func__);
  data.receive.reset(__func__);
  data.openStream.reset(__func__);
  data.closeStream.reset(__func__);
  data.readStream.reset(__func__);
  data.status.reset(__func__);
}

}  // extern "C"
