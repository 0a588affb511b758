/* HalApi.h - the part of the wpi framework's HAL (wpiHal) and utility
 * library (wpiutil) that this project uses.
 *
 * This is the one declaration of that surface. The driver includes it for
 * the HAL_ calls it makes; the host substitute includes it for the functions
 * it defines, so a definition that drifts from its declaration fails to
 * compile instead of linking silently with the wrong arguments; and whatever
 * drives the simulation (the simulated bus, zynsim, the tests) includes it
 * for the HALSIM_ calls, which the framework's own desktop simulation offers
 * too. The driver never calls a HALSIM_ function.
 *
 * The HAL and HALSIM functions have C linkage, and this header also compiles
 * as C (the C caller of the binary-contract tests includes it). wpi::util is
 * C++.
 *
 * Start-up. On the framework, the objects behind nearly every HAL_ and
 * HALSIM_ call exist only after HAL_Initialize: called before it, CAN calls,
 * callback registration, timing controls, alarms, simulation values, the
 * driver station and error reporting crash. So a program calls
 *
 *   HAL_Initialize(500, 0);
 *
 * before anything touches the HAL (the host substitute aborts with a line
 * naming the call instead). The exceptions: HAL_CreateNotifier and
 * HAL_CreateSimDevice initialise the HAL themselves; the clock may be read
 * at any time; HAL_GetErrorMessage needs nothing. HAL_Initialize may be
 * called again and returns true.
 */
#ifndef ZYNLIBWPI_HAL_API_H
#define ZYNLIBWPI_HAL_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HAL_Bool;
typedef int32_t HAL_Handle;
typedef HAL_Handle HAL_CANStreamHandle;
typedef HAL_Handle HAL_SimDeviceHandle;
typedef HAL_Handle HAL_SimValueHandle;
typedef HAL_Handle HAL_NotifierHandle;

/* Statuses the driver produces or meets. */
enum {
  HAL_STATUS_OK = 0,
  HAL_ERR_CANSessionOverrun = 44050,  /* warning: a stream session dropped frames */
  HAL_ERR_CANReceiveTimeout = -1154,  /* CAN receive timed out */
  HAL_ERR_ParameterOutOfRange = -1028,
  HAL_ERR_HandleError = -1098,        /* invalid handle */
  HAL_ERR_NoAvailableResources = -1004,
  HAL_ERR_CANMessageNotFound = -44087,
  HAL_ERR_CANBufferOverrun = -35007,  /* CAN buffer overrun */
  HAL_ERR_CANInvalidBuffer = -44086   /* a frame the bus cannot carry */
};

/* Bits of a CAN message ID beyond the identifier itself. With bit 31 the
 * frame is an 11-bit one (identifier in bits 0 to 10); without it, a 29-bit
 * one (bits 0 to 28). Bit 30 marks a remote frame.
 *   0x80000201  11-bit frame 201      candump: 201#...
 *   0x00000201  29-bit frame 201      candump: 00000201#...
 *   0xC0000123  11-bit remote frame   candump: 123#R */
#define HAL_CAN_IS_FRAME_11BIT 0x80000000u
#define HAL_CAN_IS_FRAME_REMOTE 0x40000000u

/* HalFrame::flags. A frame of more than 8 bytes needs HAL_CAN_FD_DATALENGTH:
 * without it the robot's HAL sends a classic frame, which cannot carry it. */
#define HAL_CAN_FD_BITRATESWITCH 0x1
#define HAL_CAN_FD_DATALENGTH 0x2

/* Pointer and length; `str` is also NUL-terminated. */
typedef struct HalString {
  const char* str;
  size_t len;
} HalString;

/* A CAN frame as the host sends it (72 bytes). */
typedef struct HalFrame {
  int32_t flags;
  uint8_t length;
  uint8_t data[64];
  uint8_t padding[3];
} HalFrame;

/* A CAN frame with its receive time (80 bytes). */
typedef struct HalTimedFrame {
  uint64_t timestamp; /* microseconds on the wpi::util::Now clock */
  HalFrame frame;
} HalTimedFrame;

/* One record of a stream session read (88 bytes). */
typedef struct HalStreamFrame {
  uint32_t messageId;
  uint32_t padding;
  HalTimedFrame timed;
} HalStreamFrame;

/* A simulation value as the host holds it (16 bytes, 8-byte aligned: the
 * payload holds doubles and 64-bit integers). */
#ifdef __cplusplus
#define ZYN_HAL_ALIGN8 alignas(8)
#else
#define ZYN_HAL_ALIGN8 _Alignas(8)
#endif
typedef struct HalValue {
  ZYN_HAL_ALIGN8 uint8_t payload[8];
  int32_t type;
  int32_t padding;
} HalValue;

/* --- lifecycle */
HAL_Bool HAL_Initialize(int32_t timeout, int32_t mode);
/* In the desktop simulation, the first HAL_Initialize loads the simulation
 * extensions that the environment variable HALSIM_EXTENSIONS names. When
 * the variable is not set at all, it prints "HAL Extensions: No extensions
 * found" on standard output instead (puts, then a flush), unless this was
 * called with 0 before; shown by default. Needs no initialised HAL. */
void HAL_SetShowExtensionsNotFoundMessages(HAL_Bool showMessage);

/* --- CAN frames */
void HAL_CAN_SendMessage(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
                         int32_t* status);
void HAL_CAN_ReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                            int32_t* status);
void HAL_CAN_GetCANStatus(int32_t bus, float* percentBusUtilization, uint32_t* busOffCount,
                          uint32_t* txFullCount, uint32_t* receiveErrorCount,
                          uint32_t* transmitErrorCount, int32_t* status);

/* --- CAN stream sessions */
HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                              uint32_t maxMessages, int32_t* status);
void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status);
void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle session);

/* --- simulation devices and values */
HAL_SimDeviceHandle HAL_CreateSimDevice(const char* name);
void HAL_FreeSimDevice(HAL_SimDeviceHandle device);
HAL_SimValueHandle HAL_CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                      int32_t direction, const HalValue* initialValue);
void HAL_SetSimValue(HAL_SimValueHandle value, const HalValue* newValue);
void HAL_GetSimValue(HAL_SimValueHandle value, HalValue* valueOut);

/* --- timing and the driver station */
HAL_Bool HAL_GetOutputsEnabled(void);
HAL_Bool HAL_RefreshDSData(void);
HAL_NotifierHandle HAL_CreateNotifier(int32_t* status);
void HAL_SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime, uint64_t intervalTime,
                          HAL_Bool absolute, HAL_Bool ack, int32_t* status);
void HAL_CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack, int32_t* status);
void HAL_DestroyNotifier(HAL_NotifierHandle notifier);
uint64_t HAL_GetMonotonicTime(void);

/* --- diagnostics */
const char* HAL_GetErrorMessage(int32_t code);
int32_t HAL_SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                      const HalString* location, const HalString* callStack, HAL_Bool printMsg);
int32_t HAL_SendConsoleLine(const HalString* line);
void HAL_ReportUsage(const HalString* resource, const HalString* data);

/* --- wpiutil, the C forms of its clock and waits. wpiutil exports them
 * next to the C++ forms (wpi::util::Now, wpi::util::WaitForObject, below)
 * on every platform. Everything here calls these: C names link the same
 * against a framework built with any compiler, where an MSVC-built
 * wpiutil.dll's C++ names are mangled differently from MinGW's and GCC's.
 *
 *   uint64_t start = WPI_Now();             microseconds; the clock of
 *                                           wpi::util::Now
 *   if (WPI_WaitForObject(notifier)) ...    nonzero when signalled, 0 when
 *                                           the object was destroyed */
typedef unsigned int WPI_Handle;
uint64_t WPI_Now(void);
int WPI_WaitForObject(WPI_Handle handle);

/* ------------------------------------------------------------------------
 * The framework's simulation API (HALSIM_): how simulated devices, a
 * simulated bus and a test attach to the HAL in desktop simulation.
 * ------------------------------------------------------------------------ */

/* CAN. Each HAL_CAN_ call invokes every callback registered for its kind, in
 * registration order, with the name of the kind ("SendMessage",
 * "ReceiveMessage", "OpenStream", "CloseStream", "ReadStream",
 * "GetCanStatus") and the `param` given at registration. The HAL itself
 * writes no status: a callback writes it on error, or it stays as the caller
 * left it. Without a callback a call changes nothing (an open returns handle
 * 0). A receive sets the record's length to 100 before the callbacks; if it
 * is still 100 afterwards and the status unchanged, nobody answered and the
 * receive reports -44087 (the length stays 100).
 *
 *   int32_t uid = HALSIM_RegisterCanReceiveMessageCallback(onReceive, &bus);
 *   ...
 *   HALSIM_CancelCanReceiveMessageCallback(uid);
 *
 * A Register function returns a uid for the Cancel function, or -1 for a
 * null callback. A uid is the callback's slot index plus 1. Cancelled slots
 * wait in a queue: once 4 or more are free, the one freed first is reused,
 * so its new callback runs before those in later slots. HALSIM_ResetCanData
 * starts the uids at 1 again. Callbacks run while their kind's lock is held:
 * calls of one kind on several threads run one after another, and
 * registering a callback from inside a callback of the same kind is
 * undefined (the host substitute aborts). A callback may make other HAL
 * calls and cancel callbacks. */
typedef void (*HAL_CAN_SendMessageCallback)(const char* name, void* param, int32_t busId,
                                            uint32_t messageId, const HalFrame* message,
                                            int32_t periodMs, int32_t* status);
typedef void (*HAL_CAN_ReceiveMessageCallback)(const char* name, void* param, int32_t busId,
                                               uint32_t messageId, HalTimedFrame* message,
                                               int32_t* status);
typedef void (*HAL_CAN_OpenStreamSessionCallback)(const char* name, void* param,
                                                  int32_t* streamHandle, int32_t busId,
                                                  uint32_t messageId, uint32_t messageIDMask,
                                                  uint32_t maxMessages, int32_t* status);
typedef void (*HAL_CAN_CloseStreamSessionCallback)(const char* name, void* param,
                                                   int32_t sessionHandle);
typedef void (*HAL_CAN_ReadStreamSessionCallback)(const char* name, void* param,
                                                  int32_t sessionHandle,
                                                  HalStreamFrame* messages,
                                                  uint32_t messagesToRead,
                                                  uint32_t* messagesRead, int32_t* status);
typedef void (*HAL_CAN_GetCANStatusCallback)(const char* name, void* param, int32_t busId,
                                             float* percentBusUtilization,
                                             uint32_t* busOffCount, uint32_t* txFullCount,
                                             uint32_t* receiveErrorCount,
                                             uint32_t* transmitErrorCount, int32_t* status);

int32_t HALSIM_RegisterCanSendMessageCallback(HAL_CAN_SendMessageCallback callback, void* param);
void HALSIM_CancelCanSendMessageCallback(int32_t uid);
int32_t HALSIM_RegisterCanReceiveMessageCallback(HAL_CAN_ReceiveMessageCallback callback,
                                                 void* param);
void HALSIM_CancelCanReceiveMessageCallback(int32_t uid);
int32_t HALSIM_RegisterCanOpenStreamCallback(HAL_CAN_OpenStreamSessionCallback callback,
                                             void* param);
void HALSIM_CancelCanOpenStreamCallback(int32_t uid);
int32_t HALSIM_RegisterCanCloseStreamCallback(HAL_CAN_CloseStreamSessionCallback callback,
                                              void* param);
void HALSIM_CancelCanCloseStreamCallback(int32_t uid);
int32_t HALSIM_RegisterCanReadStreamCallback(HAL_CAN_ReadStreamSessionCallback callback,
                                             void* param);
void HALSIM_CancelCanReadStreamCallback(int32_t uid);
int32_t HALSIM_RegisterCanGetCANStatusCallback(HAL_CAN_GetCANStatusCallback callback,
                                               void* param);
void HALSIM_CancelCanGetCANStatusCallback(int32_t uid);
/* Drops every CAN callback. */
void HALSIM_ResetCanData(void);

/* Timing. HAL_GetMonotonicTime() and, after HAL_Initialize,
 * wpi::util::Now() read one simulated clock in microseconds: the steady
 * clock plus an offset, so it is never 0 at start and a program knows its
 * value only by reading it. (Before HAL_Initialize, wpi::util::Now() reads
 * wpiutil's own plain clock.) Pausing freezes the clock; resuming continues
 * from the frozen value. HALSIM_RestartTiming changes neither the clock nor
 * the pause state.
 *
 *   HALSIM_PauseTiming();
 *   const uint64_t start = HAL_GetMonotonicTime();
 *   HALSIM_StepTiming(20000);   fires the alarms due within 20 ms, in time
 *                               order, each acknowledged before the next;
 *                               now the clock reads start + 20000
 *
 * HALSIM_StepTiming first waits until every notifier already signalled is
 * acknowledged; HALSIM_StepTiming(0) does only that and fires nothing.
 * Then it advances the clock, paused or running, in steps, each up to the
 * next due alarm: it fires what is due and waits until each notifier it
 * signalled is acknowledged (an alarm armed with ack) or destroyed. It
 * stops early when a notifier's owner re-arms it at or before the current
 * time. HALSIM_StepTimingAsync advances the whole delta, fires what is due
 * before it returns, and does not wait; a delta that would pass 2^63 wraps
 * the clock's signed offset. HALSIM_GetNextNotifierTimeout is the due time
 * of the earliest armed alarm, or UINT64_MAX when none is armed.
 *
 * Notifiers. A notifier handle is (3 << 24) | (version << 16) | index;
 * indices are reused, with a new version. Creation fails with status
 * HAL_HANDLE_ERROR (-1098) when none are left. An alarm armed at or before
 * the current time fires at once; a relative alarm whose sum overflows
 * wraps, and so fires at once. wpi::util::WaitForObject on a notifier is
 * auto-reset: one signal wakes the first waiter only. */
void HALSIM_PauseTiming(void);
void HALSIM_ResumeTiming(void);
HAL_Bool HALSIM_IsTimingPaused(void);
void HALSIM_StepTiming(uint64_t delta);
void HALSIM_StepTimingAsync(uint64_t delta);
void HALSIM_RestartTiming(void);
uint64_t HALSIM_GetNextNotifierTimeout(void);

/* Errors and the console. While a handler is set, HAL_SendError and
 * HAL_SendConsoleLine hand their arguments to it and return its result; a
 * null handler restores the host's own printing. That printing ignores
 * printMsg and prints "Error at LOCATION: DETAILS" or "Warning at
 * LOCATION: DETAILS", or just DETAILS when the location is empty, with a
 * call stack on a line of its own when one is given; the code is not shown.
 * The last 5 detail texts are remembered, and the same text is printed
 * again only after one second of the simulated clock. HAL_GetErrorMessage
 * has texts of its own ("HAL: CAN Receive has Timed Out" for -1154) and
 * "Unknown error status" for codes it does not know, 44050 among them. */
typedef int32_t (*HALSIM_SendErrorHandler)(HAL_Bool isError, int32_t errorCode,
                                           const HalString* details, const HalString* location,
                                           const HalString* callStack, HAL_Bool printMsg);
typedef int32_t (*HALSIM_SendConsoleLineHandler)(const HalString* line);
void HALSIM_SetSendError(HALSIM_SendErrorHandler handler);
void HALSIM_SetSendConsoleLine(HALSIM_SendConsoleLineHandler handler);

/* The driver station. HALSIM_NotifyDriverStationNewData takes a snapshot of
 * enabled and attached, and sets attached to true. HAL_RefreshDSData takes
 * that snapshot in only if new data was notified since the last refresh,
 * and returns whether it did. HAL_GetOutputsEnabled is enabled && attached
 * of the snapshot taken in; both start false.
 *
 *   HALSIM_SetDriverStationEnabled(1);
 *   HALSIM_SetDriverStationDsAttached(1);
 *   HALSIM_NotifyDriverStationNewData();
 *   HAL_RefreshDSData();                  now HAL_GetOutputsEnabled() != 0 */
void HALSIM_SetDriverStationEnabled(HAL_Bool enabled);
void HALSIM_SetDriverStationDsAttached(HAL_Bool dsAttached);
void HALSIM_NotifyDriverStationNewData(void);

/* Simulation devices, as a simulation GUI finds them. A device handle is
 * its slot plus 1 (slots are reused), 0 when there is no such device or the
 * name is taken; a value handle is (device << 16) | (slot + 1), at most 4095
 * values per device. A null device name or a null initial value crashes the
 * framework. HALSIM_GetSimDeviceName of an unknown handle is NULL;
 * HAL_GetSimValue of an unknown handle gives an all-zero value of type
 * HAL_UNASSIGNED (0). */
HAL_SimDeviceHandle HALSIM_GetSimDeviceHandle(const char* name);
HAL_SimValueHandle HALSIM_GetSimValueHandle(HAL_SimDeviceHandle device, const char* name);
const char* HALSIM_GetSimDeviceName(HAL_SimDeviceHandle handle);

#ifdef __cplusplus
} /* extern "C" */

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
static_assert(alignof(HalValue) == 8);
static_assert(offsetof(HalValue, payload) == 0);
static_assert(offsetof(HalValue, type) == 8);
static_assert(offsetof(HalValue, padding) == 12);

/* wpiutil, C++ linkage: the forms the framework's C++ programs call. The
 * substitute offers them; this project calls the C forms above. */
namespace wpi::util {
// Microseconds on the clock that also stamps received CAN frames.
uint64_t Now();
// Blocks until the object is signalled (true) or destroyed (false). On a
// notifier it is auto-reset: one signal wakes the first waiter only.
bool WaitForObject(int32_t handle);
}  // namespace wpi::util

#endif /* __cplusplus */

#endif /* ZYNLIBWPI_HAL_API_H */
