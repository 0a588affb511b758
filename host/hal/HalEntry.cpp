// The C entry points of libwpiHal.so: each forwards to the installed backend.
#include <atomic>

#include "zynhost/HalBackend.h"

namespace zynhost {
namespace {
// The backend a ScopedHalBackend installed, or null when none is; null routes every call to the
// simulated backend.
std::atomic<HalBackend*> gInstalled{nullptr};

// Resolved on every call, so each entry point goes to whatever backend is installed at that
// moment, with no caching. The acquire load pairs with the installing exchange, so a backend fully
// set up before its scope began is seen whole by any thread that picks it up.
HalBackend& current() {
  HalBackend* installed = gInstalled.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SimulatedHal();
}
}  // namespace

// Installs `backend` and keeps the one it replaced, so scopes nest: an inner scope's end restores
// the outer scope's backend, and the outermost restores null. Only the address is stored, so the
// backend must outlive the scope.
ScopedHalBackend::ScopedHalBackend(HalBackend& backend)
    : previous_(gInstalled.exchange(&backend, std::memory_order_acq_rel)) {}

// Restores whatever was installed when this scope began.
ScopedHalBackend::~ScopedHalBackend() { gInstalled.store(previous_, std::memory_order_release); }

}  // namespace zynhost

using zynhost::current;

extern "C" {

// Like every entry point below, this forwards its arguments unchanged and returns the backend's
// result. A call made inside a scope reaches that scope's backend even if the previous call went
// elsewhere.
HAL_Bool HAL_Initialize(int32_t timeout, int32_t mode) {
  return current().Initialize(timeout, mode);
}

void HAL_CAN_SendMessage(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
                         int32_t* status) {
  current().CanSendMessage(bus, messageId, frame, periodMs, status);
}

void HAL_CAN_ReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                            int32_t* status) {
  current().CanReceiveMessage(bus, messageId, frame, status);
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                              uint32_t maxMessages, int32_t* status) {
  return current().CanOpenStreamSession(bus, messageId, idMask, maxMessages, status);
}

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  current().CanReadStreamSession(session, messages, messagesToRead, messagesRead, status);
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle session) {
  current().CanCloseStreamSession(session);
}

HAL_SimDeviceHandle HAL_CreateSimDevice(const char* name) {
  return current().CreateSimDevice(name);
}

void HAL_FreeSimDevice(HAL_SimDeviceHandle device) { current().FreeSimDevice(device); }

HAL_SimValueHandle HAL_CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                      int32_t direction, const HalValue* initialValue) {
  return current().CreateSimValue(device, name, direction, initialValue);
}

void HAL_SetSimValue(HAL_SimValueHandle value, const HalValue* newValue) {
  current().SetSimValue(value, newValue);
}

void HAL_GetSimValue(HAL_SimValueHandle value, HalValue* valueOut) {
  current().GetSimValue(value, valueOut);
}

HAL_Bool HAL_GetOutputsEnabled(void) { return current().GetOutputsEnabled(); }

HAL_NotifierHandle HAL_CreateNotifier(int32_t* status) { return current().CreateNotifier(status); }

void HAL_SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime, uint64_t intervalTime,
                          HAL_Bool absolute, HAL_Bool ack, int32_t* status) {
  current().SetNotifierAlarm(notifier, alarmTime, intervalTime, absolute, ack, status);
}

void HAL_CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack, int32_t* status) {
  current().CancelNotifierAlarm(notifier, ack, status);
}

void HAL_DestroyNotifier(HAL_NotifierHandle notifier) { current().DestroyNotifier(notifier); }

uint64_t HAL_GetMonotonicTime(void) { return current().GetMonotonicTime(); }

// Even the text lookup goes through the backend, so an installed backend may supply its own texts.
const char* HAL_GetErrorMessage(int32_t code) { return current().GetErrorMessage(code); }

int32_t HAL_SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                      const HalString* location, const HalString* callStack, HAL_Bool printMsg) {
  return current().SendError(isError, errorCode, details, location, callStack, printMsg);
}

int32_t HAL_SendConsoleLine(const HalString* line) { return current().SendConsoleLine(line); }

void HAL_ReportUsage(const HalString* resource, const HalString* data) {
  current().ReportUsage(resource, data);
}

}  // extern "C"
