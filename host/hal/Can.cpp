// CAN in the framework's desktop simulation: every HAL_CAN_ call is handed
// to the callbacks registered for its kind (a simulated bus, a test), and
// the HAL itself decides nothing. In particular it writes no status: a
// callback writes one on error, or the caller's value stays.
#include "CallbackRegistry.h"
#include "HalApi.h"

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
  can().send.invoke("SendMessage", bus, messageId, frame, periodMs, status);
}

void HAL_CAN_ReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                            int32_t* status) {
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
  can().status.invoke("GetCanStatus", bus, percentBusUtilization, busOffCount, txFullCount,
                      receiveErrorCount, transmitErrorCount, status);
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                              uint32_t maxMessages, int32_t* status) {
  int32_t handle = 0;
  can().openStream.invoke("OpenStream", &handle, bus, messageId, idMask, maxMessages, status);
  return handle;
}

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  can().readStream.invoke("ReadStream", session, messages, messagesToRead, messagesRead, status);
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle session) {
  can().closeStream.invoke("CloseStream", session);
}

int32_t HALSIM_RegisterCanSendMessageCallback(HAL_CAN_SendMessageCallback callback, void* param) {
  return can().send.add(callback, param);
}
void HALSIM_CancelCanSendMessageCallback(int32_t uid) { can().send.cancel(uid); }

int32_t HALSIM_RegisterCanReceiveMessageCallback(HAL_CAN_ReceiveMessageCallback callback,
                                                 void* param) {
  return can().receive.add(callback, param);
}
void HALSIM_CancelCanReceiveMessageCallback(int32_t uid) { can().receive.cancel(uid); }

int32_t HALSIM_RegisterCanOpenStreamCallback(HAL_CAN_OpenStreamSessionCallback callback,
                                             void* param) {
  return can().openStream.add(callback, param);
}
void HALSIM_CancelCanOpenStreamCallback(int32_t uid) { can().openStream.cancel(uid); }

int32_t HALSIM_RegisterCanCloseStreamCallback(HAL_CAN_CloseStreamSessionCallback callback,
                                              void* param) {
  return can().closeStream.add(callback, param);
}
void HALSIM_CancelCanCloseStreamCallback(int32_t uid) { can().closeStream.cancel(uid); }

int32_t HALSIM_RegisterCanReadStreamCallback(HAL_CAN_ReadStreamSessionCallback callback,
                                             void* param) {
  return can().readStream.add(callback, param);
}
void HALSIM_CancelCanReadStreamCallback(int32_t uid) { can().readStream.cancel(uid); }

int32_t HALSIM_RegisterCanGetCANStatusCallback(HAL_CAN_GetCANStatusCallback callback, void* param) {
  return can().status.add(callback, param);
}
void HALSIM_CancelCanGetCANStatusCallback(int32_t uid) { can().status.cancel(uid); }

void HALSIM_ResetCanData(void) {
  zynhost::CanData& data = can();
  data.send.reset();
  data.receive.reset();
  data.openStream.reset();
  data.closeStream.reset();
  data.readStream.reset();
  data.status.reset();
}

}  // extern "C"
