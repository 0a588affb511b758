// HalApi.h - every record and function the driver uses of the host's HAL
// (wpiHal) and utility library (wpiutil).
//
// This is the one declaration of that surface. The driver includes it, and
// so does the host substitute that defines the functions, so a definition
// that drifts from its declaration fails to compile instead of linking
// silently with the wrong arguments.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t HAL_Bool;
typedef int32_t HAL_Handle;
typedef HAL_Handle HAL_CANStreamHandle;
typedef HAL_Handle HAL_SimDeviceHandle;
typedef HAL_Handle HAL_SimValueHandle;
typedef HAL_Handle HAL_NotifierHandle;

// Statuses the driver produces or meets.
enum {
  HAL_STATUS_OK = 0,
  HAL_ERR_CANSessionOverrun = 44050,   // warning: a stream session dropped frames
  HAL_ERR_CANReceiveTimeout = -1154,   // CAN receive timed out
  HAL_ERR_ParameterOutOfRange = -1028,
  HAL_ERR_HandleError = -1098,         // invalid handle
  HAL_ERR_NoAvailableResources = -1004,
  HAL_ERR_CANMessageNotFound = -44087,
  HAL_ERR_CANBufferOverrun = -35007,   // CAN buffer overrun
  HAL_ERR_CANInvalidBuffer = -44086,   // a frame the bus cannot carry
};

// HalFrame::flags. A frame of more than 8 bytes needs HAL_CAN_FD_DATALENGTH:
// without it the robot's HAL sends a classic frame, which cannot carry it.
#define HAL_CAN_FD_BITRATESWITCH 0x1
#define HAL_CAN_FD_DATALENGTH 0x2

// Bit 30 of a message ID marks a remote frame.
#define HAL_CAN_IS_FRAME_REMOTE 0x40000000u

// Pointer and length; `str` is also NUL-terminated.
struct HalString {
  const char* str;
  size_t len;
};

// A CAN frame as the host sends it (72 bytes).
struct HalFrame {
  int32_t flags;
  uint8_t length;
  uint8_t data[64];
  uint8_t padding[3];
};

// A CAN frame with its receive time (80 bytes).
struct HalTimedFrame {
  uint64_t timestamp;  // microseconds on the wpi::util::Now clock
  HalFrame frame;
};

// One record of a stream session read (88 bytes).
struct HalStreamFrame {
  uint32_t messageId;
  uint32_t padding;
  HalTimedFrame timed;
};

// A simulation value as the host holds it (16 bytes).
struct alignas(8) HalValue {
  uint8_t payload[8];
  int32_t type;
  int32_t padding;
};

// --- lifecycle
HAL_Bool HAL_Initialize(int32_t timeout, int32_t mode);

// --- CAN frames
void HAL_CAN_SendMessage(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
                         int32_t* status);
void HAL_CAN_ReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                            int32_t* status);

// --- CAN stream sessions
HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                              uint32_t maxMessages, int32_t* status);
void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status);
void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle session);

// --- simulation devices and values
HAL_SimDeviceHandle HAL_CreateSimDevice(const char* name);
void HAL_FreeSimDevice(HAL_SimDeviceHandle device);
HAL_SimValueHandle HAL_CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                      int32_t direction, const HalValue* initialValue);
void HAL_SetSimValue(HAL_SimValueHandle value, const HalValue* newValue);
void HAL_GetSimValue(HAL_SimValueHandle value, HalValue* valueOut);

// --- timing
HAL_Bool HAL_GetOutputsEnabled(void);
HAL_NotifierHandle HAL_CreateNotifier(int32_t* status);
void HAL_SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime, uint64_t intervalTime,
                          HAL_Bool absolute, HAL_Bool ack, int32_t* status);
void HAL_CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack, int32_t* status);
void HAL_DestroyNotifier(HAL_NotifierHandle notifier);
uint64_t HAL_GetMonotonicTime(void);

// --- diagnostics
const char* HAL_GetErrorMessage(int32_t code);
int32_t HAL_SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                      const HalString* location, const HalString* callStack, HAL_Bool printMsg);
int32_t HAL_SendConsoleLine(const HalString* line);
void HAL_ReportUsage(const HalString* resource, const HalString* data);

}  // extern "C"

static_assert(sizeof(HalString) == 16);
static_assert(offsetof(HalString, str) == 0);
static_assert(offsetof(HalString, len) == 8);

static_assert(sizeof(HalFrame) == 72);
static_assert(offsetof(HalFrame, flags) == 0);
static_assert(offsetof(HalFrame, length) == 4);
static_assert(offsetof(HalFrame, data) == 5);
static_assert(offsetof(HalFrame, padding) == 69);

static_assert(sizeof(HalTimedFrame) == 80);
static_assert(offsetof(HalTimedFrame, timestamp) == 0);
static_assert(offsetof(HalTimedFrame, frame) == 8);
static_assert(offsetof(HalTimedFrame, frame.flags) == 8);
static_assert(offsetof(HalTimedFrame, frame.length) == 12);
static_assert(offsetof(HalTimedFrame, frame.data) == 13);

static_assert(sizeof(HalStreamFrame) == 88);
static_assert(offsetof(HalStreamFrame, messageId) == 0);
static_assert(offsetof(HalStreamFrame, timed) == 8);
static_assert(offsetof(HalStreamFrame, timed.timestamp) == 8);
static_assert(offsetof(HalStreamFrame, timed.frame.flags) == 16);
static_assert(offsetof(HalStreamFrame, timed.frame.length) == 20);
static_assert(offsetof(HalStreamFrame, timed.frame.data) == 21);
static_assert(offsetof(HalStreamFrame, timed.frame.padding) == 85);

static_assert(sizeof(HalValue) == 16);
static_assert(offsetof(HalValue, payload) == 0);
static_assert(offsetof(HalValue, type) == 8);
static_assert(offsetof(HalValue, padding) == 12);

// wpiutil, C++ linkage.
namespace wpi::util {
// Microseconds on the clock that also stamps received CAN frames.
uint64_t Now();
// Blocks until the object is signalled (true) or destroyed (false).
bool WaitForObject(int32_t handle);
}  // namespace wpi::util
