/* A caller written in C, as the closed device library is: it loads
 * libZYNLibWpi.so by path, resolves getZynLibWpiDriver, and calls each of the
 * 27 operations by its slot index through function-pointer types written
 * independently of the C++ header. Each call's effect is checked through the
 * framework's simulation API, which this program uses from C: a tiny CAN bus
 * of callbacks, the error and console handlers, the simulated clock, the
 * driver station and the simulation-device registry. A moved operation, a
 * changed parameter type or a moved record field makes a check here fail.
 *
 *   c_caller PATH/libZYNLibWpi.so [EXPECTED_HOST_DIR]
 *   c_caller.exe PATH/ZYNLibWpi.dll
 *
 * With EXPECTED_HOST_DIR, it also checks that the driver's host calls bind
 * to the libwpiHal.so in that folder.
 *
 * It also calls the slots with narrow parameters (bool, uint8_t) through
 * types whose parameters are 64 bits wide, with garbage above the declared
 * width, as a caller built with MSVC may leave it: the driver must read only
 * the declared width. */
#define _GNU_SOURCE
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "HalApi.h"

/* --- the caller's records, declared here on their own */

typedef struct {
  uint32_t messageId;
  uint8_t length;
  uint8_t reserved1[3];
  /* Only 32 bits wide, while the host's stamp has 64. slotsForStreams checks that the low half
     arrives here. */
  uint32_t timestamp;
  uint8_t reserved2;
  uint8_t data[64];
  uint8_t reserved3[3];
} CStreamItem;
/* These asserts pin the caller's own view of the 80-byte stream record. Data starts at byte 13,
   just after the single reserved byte at 12. If the driver writes a field at another offset, a
   check in slotsForStreams fails. */
_Static_assert(sizeof(CStreamItem) == 80, "StreamItem is 80 bytes");
_Static_assert(offsetof(CStreamItem, messageId) == 0, "StreamItem.messageId");
_Static_assert(offsetof(CStreamItem, length) == 4, "StreamItem.length");
_Static_assert(offsetof(CStreamItem, timestamp) == 8, "StreamItem.timestamp");
_Static_assert(offsetof(CStreamItem, data) == 13, "StreamItem.data");

typedef struct {
  int32_t type;
  uint8_t reserved[4];
  uint8_t payload[8];
} CDriverValue;
/* The layout is type at 0, four reserved bytes, then an 8-byte payload at 8. slotsForSimulation
   fills the reserved bytes with 0x5C to see whether the driver touches them. */
_Static_assert(sizeof(CDriverValue) == 16, "DriverValue is 16 bytes");
_Static_assert(offsetof(CDriverValue, type) == 0, "DriverValue.type");
_Static_assert(offsetof(CDriverValue, payload) == 8, "DriverValue.payload");

/* --- one type per operation; the object comes first */

typedef void Driver;
/* Each type lists the driver object first, then the operation's arguments in order. A parameter of
   the wrong width or position shows up as a failed value check, not as a compile error. */
typedef int32_t (*InitializeFn)(Driver*);
typedef void (*CanSendMessageFn)(Driver*, int32_t, uint32_t, const uint8_t*, uint8_t, int32_t,
                                 int32_t*);
typedef void (*CanReceiveMessageFn)(Driver*, int32_t, const uint32_t*, uint32_t, uint8_t*,
                                    uint8_t*, uint64_t*, int32_t*);
typedef void (*CanReceiveMessageWithTimeoutFn)(Driver*, int32_t, const uint32_t*, uint32_t,
                                               uint8_t*, uint8_t*, uint64_t*, uint32_t, int32_t*);
typedef void (*CanReceiveNewMessageFn)(Driver*, int32_t, uint32_t, uint8_t*, uint8_t*, uint64_t*,
                                       int32_t*);
typedef void (*CanSendZeroedFrameFn)(Driver*, int32_t, uint32_t, uint8_t, int32_t, int32_t*);
typedef uint32_t (*CanOpenStreamSessionFn)(Driver*, int32_t, uint32_t, uint32_t, uint32_t,
                                           int32_t*);
typedef void (*CanReadStreamSessionFn)(Driver*, uint32_t, CStreamItem*, uint32_t, uint32_t*,
                                       int32_t*);
typedef void (*CanCloseStreamSessionFn)(Driver*, uint32_t);
typedef int32_t (*SimCreateDeviceFn)(Driver*, const char*);
typedef int32_t (*SimCreateValueFn)(Driver*, int32_t, const char*, int32_t, const CDriverValue*);
typedef void (*SimSetValueFn)(Driver*, int32_t, const CDriverValue*);
typedef void (*SimGetValueFn)(Driver*, int32_t, CDriverValue*);
typedef void (*SimFreeDeviceFn)(Driver*, int32_t);
typedef void (*EmptyHookFn)(Driver*);
typedef bool (*GetOutputsEnabledFn)(Driver*);
typedef int32_t (*CreateNotifierFn)(Driver*);
typedef bool (*WaitForNotifierAlarmFn)(Driver*, int32_t, uint64_t);
typedef uint64_t (*GetMonotonicTimeFn)(Driver*);
typedef int64_t (*GetNowFn)(Driver*);
typedef void (*DestroyNotifierFn)(Driver*, int32_t);
typedef const char* (*GetErrorMessageFn)(Driver*, int32_t);
typedef int32_t (*SendErrorFn)(Driver*, int32_t, const char*, bool);
typedef int32_t (*SendWarningFn)(Driver*, int32_t, const char*, bool);
typedef int32_t (*SendConsoleLineFn)(Driver*, const char*);
typedef int32_t (*TranslateStatusFn)(Driver*, int32_t);
typedef void (*ReportUsageFn)(Driver*, int32_t, int32_t, int32_t);

/* The slots with narrow parameters, as a caller sees them that passes each
 * in a whole 64-bit register. */
typedef void (*CanSendMessageWideFn)(Driver*, int32_t, uint32_t, const uint8_t*, uint64_t,
                                     int32_t, int32_t*);
/* The same slot as CanSendZeroedFrameFn, but the length is 64 bits wide. This lets the caller
   decide what lies above the low byte the driver should read. */
typedef void (*CanSendZeroedFrameWideFn)(Driver*, int32_t, uint32_t, uint64_t, int32_t,
                                         int32_t*);
typedef int32_t (*SendErrorWideFn)(Driver*, int32_t, const char*, uint64_t);

/* Garbage above the low byte of a narrow argument. */
#define kGarbageAbove8 0xABCDEF0123456700ull

/* --- loading, as a C caller does on its platform */

#if defined(_WIN32)
static void* openLibrary(const char* path) {
  /* LOAD_WITH_ALTERED_SEARCH_PATH makes Windows resolve the DLL's own dependencies from the folder
     of the given path. */
  return (void*)LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}
static const char* loadError(void) { return "LoadLibraryEx failed"; }
static void* findSymbol(void* library, const char* name) {
  FARPROC address = GetProcAddress((HMODULE)library, name);
  void* object;
  /* Copying the bytes avoids a direct cast between a function pointer and an object pointer, which
     standard C leaves undefined. */
  memcpy(&object, &address, sizeof object);
  return object;
}
/* The substitute's extensions live in the HAL. */
static void* findLoadedSymbol(const char* name) {
  /* GetModuleHandleA only finds a module that is already loaded; it never loads one. NULL here
     makes the extension count as absent. */
  HMODULE hal = GetModuleHandleA("wpiHal.dll");
  return hal == NULL ? NULL : findSymbol(hal, name);
}
#else
/* RTLD_NOW binds every symbol at load time, so a missing host symbol fails here with dlerror's
   text. RTLD_LOCAL keeps the driver's symbols out of the global scope. */
static void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static const char* loadError(void) { return dlerror(); }
static void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
/* RTLD_DEFAULT searches the program's global scope, which includes the HAL library this program
   links against. */
static void* findLoadedSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }
#endif

/* The order is the order of slots in the driver's table, so kReportUsage is 26 and kSlotCount is
   27. Inserting or moving a name shifts every later index. */
enum {
  kInitialize, kCanSendMessage, kCanReceiveMessage, kCanReceiveMessageWithTimeout,
  kCanReceiveNewMessage, kCanSendZeroedFrame, kCanOpenStreamSession, kCanReadStreamSession,
  kCanCloseStreamSession, kSimCreateDevice, kSimCreateValue, kSimSetValue, kSimGetValue,
  kSimFreeDevice, kEmptyHook, kGetOutputsEnabled, kCreateNotifier, kWaitForNotifierAlarm,
  kGetMonotonicTime, kGetNow, kDestroyNotifier, kGetErrorMessage, kSendError, kSendWarning,
  kSendConsoleLine, kTranslateStatus, kReportUsage, kSlotCount
};

/* gDriver is the object handed as the first argument of every slot. Its first word is the table
   (see main). */
static Driver* gDriver;
/* The driver's table of operations: an array of function pointers. */
typedef void (*AnyFn)(void);
/* AnyFn is only a storage type. SLOT casts each entry back to its real type before the call, since
   calling through AnyFn itself would be undefined. */
static AnyFn* gTable;
/* These counters are only changed by CHECK. gFailed decides main's exit status. */
static int gPassed, gFailed;

#define SLOT(type, index) ((type)gTable[index])

/* CHECK counts and carries on rather than aborting, so one run reports every failed check with its
   file and line. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (cond) {                                                                \
      ++gPassed;                                                               \
    } else {                                                                   \
      ++gFailed;                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

/* --- a bus of one mailbox and one stream session, through the HAL's CAN
 * callbacks, and a record of what reached the error and console handlers */

typedef struct {
  int32_t bus;
  uint32_t id;
  HalFrame frame;
} SentFrame;

/* This state is shared between the HAL callbacks and the checks. attachBus zeroes it before each
   group, so no group sees another's frames. */
static struct {
  /* Only the first eight sends are recorded; sentCount stops at 8 after that. */
  SentFrame sent[8];
  int sentCount;
  int mailboxFull; /* one frame waiting for a receive */
  int32_t mailboxBus;
  uint32_t mailboxId;
  HalTimedFrame mailbox;
  int sessionOpen;
  HalStreamFrame queued[4];
  uint32_t queuedCount;
  /* These are the registration IDs from attachBus, kept so detachBus can cancel each callback. */
  int uids[5];
} gBus;

/* Only the last message's fields are kept, while count grows with every call. Checks therefore
   look at the fields right after each call. */
static struct {
  int count;
  int kind; /* 0 error, 1 warning, 2 console line */
  int32_t code;
  HAL_Bool print;
  char text[64];
} gMessages;

static void onSend(const char* name, void* param, int32_t bus, uint32_t id,
                   const HalFrame* frame, int32_t periodMs, int32_t* status) {
  (void)name, (void)param, (void)periodMs;
  /* A copy of the frame is kept, because the pointer belongs to the caller of the callback. */
  if (gBus.sentCount < 8) gBus.sent[gBus.sentCount++] = (SentFrame){bus, id, *frame};
  *status = 0;
}

static void onReceive(const char* name, void* param, int32_t bus, uint32_t id,
                      HalTimedFrame* frame, int32_t* status) {
  (void)name, (void)param;
  /* The mailbox answers only its exact bus and ID, and only once. The next receive of the same key
     gets the not-found status from this host. */
  if (gBus.mailboxFull && gBus.mailboxBus == bus && gBus.mailboxId == id) {
    *frame = gBus.mailbox;
    gBus.mailboxFull = 0;
    *status = 0;
    return;
  }
  /* On a miss, the frame is zeroed and the status set, as the checks on the driver's fallback
     expect. */
  memset(frame, 0, sizeof *frame);
  *status = HAL_ERR_CANMessageNotFound;
}

/* Every open reports handle 9 and ignores its arguments. slotsForStreams checks that the driver
   passes this handle back unchanged as the session. */
static void onOpen(const char* name, void* param, int32_t* handle, int32_t bus, uint32_t id,
                   uint32_t mask, uint32_t maxMessages, int32_t* status) {
  (void)name, (void)param, (void)bus, (void)id, (void)mask, (void)maxMessages;
  gBus.sessionOpen = 1;
  *handle = 9;
  *status = 0;
}

static void onRead(const char* name, void* param, int32_t handle, HalStreamFrame* messages,
                   uint32_t toRead, uint32_t* read, int32_t* status) {
  (void)name, (void)param, (void)handle;
  /* The count is the smaller of what was asked and what is queued. For example, with toRead 2 and
     one queued frame, one record is copied and the second stays untouched. */
  const uint32_t n = toRead < gBus.queuedCount ? toRead : gBus.queuedCount;
  memcpy(messages, gBus.queued, n * sizeof *messages);
  /* The whole queue is emptied even when fewer frames were read than queued. */
  gBus.queuedCount = 0;
  *read = n;
  *status = 0;
}

static void onClose(const char* name, void* param, int32_t handle) {
  (void)name, (void)param, (void)handle;
  gBus.sessionOpen = 0;
}

static int32_t onError(HAL_Bool isError, int32_t code, const HalString* details,
                       const HalString* location, const HalString* callStack, HAL_Bool print) {
  (void)location, (void)callStack;
  ++gMessages.count;
  gMessages.kind = isError ? 0 : 1;
  gMessages.code = code;
  gMessages.print = print;
  /* HalString carries a length rather than a terminator, so at most len bytes are printed, cut to
     63 characters plus the terminating NUL. */
  snprintf(gMessages.text, sizeof gMessages.text, "%.*s", (int)details->len, details->str);
  return 0;
}

static int32_t onConsoleLine(const HalString* line) {
  ++gMessages.count;
  gMessages.kind = 2;
  gMessages.code = 0;
  snprintf(gMessages.text, sizeof gMessages.text, "%.*s", (int)line->len, line->str);
  return 0;
}

/* Registration comes after the reset, so the IDs just stored survive. */
static void attachBus(void) {
  memset(&gBus, 0, sizeof gBus);
  memset(&gMessages, 0, sizeof gMessages);
  gBus.uids[0] = HALSIM_RegisterCanSendMessageCallback(onSend, NULL);
  gBus.uids[1] = HALSIM_RegisterCanReceiveMessageCallback(onReceive, NULL);
  gBus.uids[2] = HALSIM_RegisterCanOpenStreamCallback(onOpen, NULL);
  gBus.uids[3] = HALSIM_RegisterCanReadStreamCallback(onRead, NULL);
  gBus.uids[4] = HALSIM_RegisterCanCloseStreamCallback(onClose, NULL);
  HALSIM_SetSendError(onError);
  HALSIM_SetSendConsoleLine(onConsoleLine);
  /* With timing paused, the clock moves only by explicit steps. That makes the stamp and timeout
     checks exact to the microsecond. */
  HALSIM_PauseTiming();
}

/* Cancelling every registration and restoring the handlers lets the next group register afresh.
   Timing resumes here and pauses again in the next attachBus. */
static void detachBus(void) {
  HALSIM_CancelCanSendMessageCallback(gBus.uids[0]);
  HALSIM_CancelCanReceiveMessageCallback(gBus.uids[1]);
  HALSIM_CancelCanOpenStreamCallback(gBus.uids[2]);
  HALSIM_CancelCanReadStreamCallback(gBus.uids[3]);
  HALSIM_CancelCanCloseStreamCallback(gBus.uids[4]);
  HALSIM_SetSendError(NULL);
  HALSIM_SetSendConsoleLine(NULL);
  HALSIM_ResumeTiming();
}

/* A device's frame, waiting for the next receive of its bus and ID. */
static void deliver(int32_t bus, uint32_t id, const uint8_t* data, uint8_t length) {
  gBus.mailboxFull = 1;
  gBus.mailboxBus = bus;
  gBus.mailboxId = id;
  memset(&gBus.mailbox, 0, sizeof gBus.mailbox);
  /* The frame is stamped with the paused clock. slotsForFrames saves this value to compare against
     the stamp the driver hands out. */
  gBus.mailbox.timestamp = HAL_GetMonotonicTime();
  gBus.mailbox.frame.length = length;
  memcpy(gBus.mailbox.frame.data, data, length);
}

static void slotsForFrames(void) {
  /* Starting from 77 means that a slot which never writes the status fails the status check. */
  int32_t status = 77;
  /* Slot 0 must give the same result as a direct HAL_Initialize call. Both run after main has
     already initialised the HAL. */
  CHECK(SLOT(InitializeFn, kInitialize)(gDriver) == HAL_Initialize(500, 0));

  const uint8_t out[12] = {0xA1, 0xA2, 0xA3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  /* Of the twelve bytes, only three are sent. The zero in data[3] shows that nothing past the
     length was copied into the host's frame. */
  SLOT(CanSendMessageFn, kCanSendMessage)(gDriver, 2, 0x80000234, out, 3, 10, &status);
  CHECK(status == 0 && gBus.sentCount == 1);
  CHECK(gBus.sent[0].bus == 2 && gBus.sent[0].id == 0x80000234);
  CHECK(gBus.sent[0].frame.flags == 0 && gBus.sent[0].frame.length == 3);
  CHECK(memcmp(gBus.sent[0].frame.data, out, 3) == 0 && gBus.sent[0].frame.data[3] == 0);
  SLOT(CanSendMessageFn, kCanSendMessage)(gDriver, 2, 0x80000235, out, 12, 0, &status);
  /* With 12 bytes the frame goes out with HAL_CAN_FD_DATALENGTH set. The 3-byte frame above had no
     flags at all. */
  CHECK(gBus.sentCount == 2 && gBus.sent[1].frame.flags == HAL_CAN_FD_DATALENGTH);
  CHECK(gBus.sent[1].frame.length == 12 && gBus.sent[1].frame.data[11] == 12);

  SLOT(CanSendZeroedFrameFn, kCanSendZeroedFrame)(gDriver, 2, 0x55, 4, 0, &status);
  /* The ID given as 0x55 reaches the bus as 0x40000055, with four zero bytes. */
  CHECK(gBus.sentCount == 3 && gBus.sent[2].id == 0x40000055);
  CHECK(gBus.sent[2].frame.length == 4 && gBus.sent[2].frame.data[0] == 0);

  /* Garbage above a uint8_t length: the frames go out with the low byte's
   * length, not refused as longer than 64 bytes. */
  SLOT(CanSendMessageWideFn, kCanSendMessage)(gDriver, 2, 0x80000236, out, kGarbageAbove8 | 2, 0,
                                              &status);
  /* The argument is 0xABCDEF0123456702, whose low byte is 2. The frame must be 2 bytes long, not
     refused for a length read from all 64 bits. */
  CHECK(status == 0 && gBus.sentCount == 4 && gBus.sent[3].frame.length == 2);
  /* data[1] is out's second byte, and data[2] stays zero because only two bytes were copied. */
  CHECK(gBus.sent[3].frame.data[1] == 0xA2 && gBus.sent[3].frame.data[2] == 0);
  SLOT(CanSendZeroedFrameWideFn, kCanSendZeroedFrame)(gDriver, 2, 0x56, kGarbageAbove8 | 5, 0,
                                                      &status);
  /* Here the low byte of 0xABCDEF0123456705 is 5, so a 5-byte zeroed frame goes out. */
  CHECK(status == 0 && gBus.sentCount == 5 && gBus.sent[4].frame.length == 5);

  const uint8_t in[2] = {0xB1, 0xB2};
  deliver(2, 0x300, in, 2);
  const uint64_t delivered = gBus.mailbox.timestamp; /* the clock as the frame arrived */
  uint32_t wanted = 0x300;
  uint8_t data[64] = {0};
  uint8_t length = 0;
  uint64_t stamp = 0;
  SLOT(CanReceiveMessageFn, kCanReceiveMessage)(gDriver, 2, &wanted, 0, data, &length, &stamp,
                                                &status);
  CHECK(status == 0 && length == 2 && data[1] == 0xB2 && stamp == delivered);

  /* The mailbox was emptied by the receive above, so the host reports -44087. This slot must not
     fall back to the cached frame. It also accepts a NULL timestamp pointer. */
  SLOT(CanReceiveNewMessageFn, kCanReceiveNewMessage)(gDriver, 2, 0x300, data, &length, NULL,
                                                      &status);
  CHECK(status == -44087);

  /* Stepping 150000 µs makes the cached frame 150 ms old. */
  HALSIM_StepTiming(150000);
  memset(data, 0, sizeof data);
  SLOT(CanReceiveMessageWithTimeoutFn, kCanReceiveMessageWithTimeout)(
      gDriver, 2, &wanted, 0, data, &length, &stamp, 100, &status);
  /* 150 ms exceeds the 100 ms timeout, so the status is nonzero. data[0] shows the cached bytes
     are still written after the memset. */
  CHECK(status == -1154 && data[0] == 0xB1);
  SLOT(CanReceiveMessageWithTimeoutFn, kCanReceiveMessageWithTimeout)(
      gDriver, 2, &wanted, 0, data, &length, &stamp, 200, &status);
  /* With a 200 ms timeout the same 150 ms frame counts as fresh. */
  CHECK(status == 0);
}

static void slotsForStreams(void) {
  int32_t status = 77;
  const uint32_t session =
      SLOT(CanOpenStreamSessionFn, kCanOpenStreamSession)(gDriver, 1, 0x200, 0x700, 4, &status);
  CHECK(status == 0 && session == 9 && gBus.sessionOpen);

  memset(&gBus.queued[0], 0, sizeof gBus.queued[0]);
  gBus.queued[0].messageId = 0x2AB;
  /* Only the low 32 bits of this stamp fit the caller's record, so the item must read 5. */
  gBus.queued[0].timed.timestamp = 0x0000000100000005ull;
  gBus.queued[0].timed.frame.length = 2;
  gBus.queued[0].timed.frame.data[0] = 0xC1;
  gBus.queued[0].timed.frame.data[1] = 0xC2;
  gBus.queuedCount = 1;
  CStreamItem items[2];
  /* The 0xEE fill marks every byte the driver leaves untouched. */
  memset(items, 0xEE, sizeof items);
  uint32_t count = 0;
  SLOT(CanReadStreamSessionFn, kCanReadStreamSession)(gDriver, session, items, 2, &count,
                                                      &status);
  CHECK(status == 0 && count == 1);
  CHECK(items[0].messageId == 0x2AB && items[0].length == 2);
  CHECK(items[0].timestamp == 5 && items[0].data[0] == 0xC1 && items[0].data[1] == 0xC2);
  /* The reserved bytes and the data past the length must still hold 0xEE, so the driver wrote
     neither. */
  CHECK(items[0].reserved1[0] == 0xEE && items[0].reserved2 == 0xEE && items[0].data[2] == 0xEE);
  /* The second item stays untouched because only one frame was read. */
  CHECK(items[1].messageId == 0xEEEEEEEE);

  SLOT(CanCloseStreamSessionFn, kCanCloseStreamSession)(gDriver, session);
  CHECK(!gBus.sessionOpen);
}

static void slotsForSimulation(void) {
  const int32_t device = SLOT(SimCreateDeviceFn, kSimCreateDevice)(gDriver, "Elevator[1]");
  /* The device must be in the HAL's registry under its name, with the same handle the slot
     returned. */
  CHECK(device != 0 && HALSIM_GetSimDeviceHandle("Elevator[1]") == device);

  CDriverValue value;
  /* Filling with 0x5C first gives the reserved bytes a nonzero value. The type and payload are
     then set explicitly. */
  memset(&value, 0x5C, sizeof value);
  value.type = 8;
  memset(value.payload, 0, 8);
  value.payload[0] = 42;
  const int32_t handle =
      SLOT(SimCreateValueFn, kSimCreateValue)(gDriver, device, "height", 0, &value);
  CHECK(handle != 0 && HALSIM_GetSimValueHandle(device, "height") == handle);
  HalValue host;
  memset(&host, 0, sizeof host);
  /* The value must reach the host with type 8 and the payload unchanged. */
  HAL_GetSimValue(handle, &host);
  CHECK(host.type == 8 && host.payload[0] == 42);

  value.payload[0] = 43;
  SLOT(SimSetValueFn, kSimSetValue)(gDriver, handle, &value);
  CDriverValue read;
  memset(&read, 0x5C, sizeof read);
  SLOT(SimGetValueFn, kSimGetValue)(gDriver, handle, &read);
  /* The zero in payload[1] shows all eight payload bytes were written over the 0x5C fill. */
  CHECK(read.type == 8 && read.payload[0] == 43 && read.payload[1] == 0);
  /* The reserved bytes keep 0x5C, so the get writes only the type and the payload. */
  CHECK(read.reserved[0] == 0x5C && read.reserved[3] == 0x5C);

  SLOT(SimFreeDeviceFn, kSimFreeDevice)(gDriver, device);
  /* Freeing the device removes its name from the registry, so the lookup returns 0. */
  CHECK(HALSIM_GetSimDeviceHandle("Elevator[1]") == 0);

  const int sentBefore = gBus.sentCount;
  SLOT(EmptyHookFn, kEmptyHook)(gDriver);
  /* The empty hook must neither send a frame nor report a message. */
  CHECK(gBus.sentCount == sentBefore && gMessages.count == 0);
}

/* Steps the paused clock to the next alarm once one is armed, as a
 * simulation's main loop does. */
static void* stepToTheAlarm(void* unused) {
  (void)unused;
  /* Each pause is 100000 ns, so the loop gives up after roughly a minute of polling. */
  const struct timespec pause = {0, 100000};
  for (int i = 0; i < 600000 && HALSIM_GetNextNotifierTimeout() == UINT64_MAX; ++i) {
    nanosleep(&pause, NULL);
  }
  const uint64_t due = HALSIM_GetNextNotifierTimeout();
  /* The clock steps by exactly the gap to the alarm, so it lands on the due time. The step is
     asynchronous, so the main thread blocked in the wait can wake. */
  if (due != UINT64_MAX) HALSIM_StepTimingAsync(due - HAL_GetMonotonicTime());
  return NULL;
}

static void slotsForTiming(void) {
  HAL_RefreshDSData();
  /* Outputs stay off until the driver station reports enabled and attached. The data only reach
     the HAL through the notify call followed by HAL_RefreshDSData. */
  CHECK(SLOT(GetOutputsEnabledFn, kGetOutputsEnabled)(gDriver) == false);
  HALSIM_SetDriverStationEnabled(1);
  HALSIM_SetDriverStationDsAttached(1);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();
  CHECK(SLOT(GetOutputsEnabledFn, kGetOutputsEnabled)(gDriver) == true);
  /* The station is disabled again, so diagnostics run with outputs off. */
  HALSIM_SetDriverStationEnabled(0);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();

  const int32_t notifier = SLOT(CreateNotifierFn, kCreateNotifier)(gDriver);
  CHECK(notifier != 0);
  const uint64_t before = SLOT(GetMonotonicTimeFn, kGetMonotonicTime)(gDriver);
  pthread_t stepper;
  CHECK(pthread_create(&stepper, NULL, stepToTheAlarm, NULL) == 0);
  /* The wait blocks until stepToTheAlarm moves the clock to the alarm 20000 µs ahead, and then
     returns true. */
  CHECK(SLOT(WaitForNotifierAlarmFn, kWaitForNotifierAlarm)(gDriver, notifier, 20000) == true);
  pthread_join(stepper, NULL);
  /* With timing paused, the clock moved by exactly the step. The two time slots must agree on that
     value. */
  CHECK(SLOT(GetMonotonicTimeFn, kGetMonotonicTime)(gDriver) == before + 20000);
  CHECK(SLOT(GetNowFn, kGetNow)(gDriver) == (int64_t)(before + 20000));
  SLOT(DestroyNotifierFn, kDestroyNotifier)(gDriver, notifier);
  /* Destroying the notifier cancels its pending alarm. */
  CHECK(HALSIM_GetNextNotifierTimeout() == UINT64_MAX);
  /* Waiting on the destroyed notifier must return false. */
  CHECK(SLOT(WaitForNotifierAlarmFn, kWaitForNotifierAlarm)(gDriver, notifier, 10) == false);
}

static void slotsForDiagnostics(void) {
  /* The pointers must be equal, so the slot hands out the HAL's own message string. */
  CHECK(SLOT(GetErrorMessageFn, kGetErrorMessage)(gDriver, -1154) == HAL_GetErrorMessage(-1154));

  CHECK(SLOT(SendErrorFn, kSendError)(gDriver, -5, "abc", true) == 0);
  CHECK(gMessages.count == 1 && gMessages.kind == 0 && gMessages.code == -5 &&
        strcmp(gMessages.text, "abc") == 0);
  CHECK(SLOT(SendWarningFn, kSendWarning)(gDriver, -1154, "slow", false) == 0);
  CHECK(gMessages.count == 2 && gMessages.kind == 1 && gMessages.code == -1154);
  /* print false must reach the handler as false. */
  CHECK(!gMessages.print);

  CHECK(SLOT(SendConsoleLineFn, kSendConsoleLine)(gDriver, "hello") == 0);
  CHECK(gMessages.count == 3 && gMessages.kind == 2 && strcmp(gMessages.text, "hello") == 0);

  /* Garbage above the bool: only its byte counts. */
  CHECK(SLOT(SendErrorWideFn, kSendError)(gDriver, -6, "wide", kGarbageAbove8 | 0) == 0);
  /* kGarbageAbove8 | 0 has a zero low byte, so print must be false despite the set bits above it. */
  CHECK(gMessages.count == 4 && gMessages.kind == 0 && gMessages.code == -6 && !gMessages.print);
  /* The warning slot has the same shape as the error slot, so the wide error type serves for it.
     Low byte 1 means print true. */
  CHECK(SLOT(SendErrorWideFn, kSendWarning)(gDriver, -7, "wide", kGarbageAbove8 | 1) == 0);
  CHECK(gMessages.count == 5 && gMessages.kind == 1 && gMessages.code == -7 && gMessages.print);

  CHECK(SLOT(TranslateStatusFn, kTranslateStatus)(gDriver, -1154) == 2);
  CHECK(SLOT(TranslateStatusFn, kTranslateStatus)(gDriver, -35007) == 17);
  CHECK(SLOT(TranslateStatusFn, kTranslateStatus)(gDriver, 0) == 0);

  /* The host substitute keeps usage reports and offers them as an optional
   * extension; the framework's simulation keeps none. */
  typedef int32_t (*GetUsageReportFn)(int32_t, HalString*, HalString*);
  GetUsageReportFn getUsage;
  void* extension = findLoadedSymbol("ZYNHOST_GetUsageReport");
  /* The symbol may be missing. getUsage is then NULL, and only the report call itself is
     exercised. */
  memcpy(&getUsage, &extension, sizeof getUsage);
  /* Reports resource 1, instance 0 and context 12. The loop below looks for a resource string
     carrying 0 and 12 in brackets, with empty data. */
  SLOT(ReportUsageFn, kReportUsage)(gDriver, 1, 0, 12);
  if (getUsage != NULL) {
    HalString resource, data;
    int found = 0;
    /* The index rises until the extension returns 0, which ends the list of reports. */
    for (int32_t i = 0; getUsage(i, &resource, &data) != 0; ++i) {
      /* 22 is the length of the literal. */
      if (resource.len == 22 && memcmp(resource.str, "ZYN_KESTREL_TORV[0,12]", 22) == 0) {
        found = 1;
        CHECK(data.len == 0);
      }
    }
    CHECK(found);
  } else {
    printf("this host keeps no usage reports: slot 26 was called, not checked\n");
  }
}

#if !defined(_WIN32)
/* The folder of the loaded object that defines `symbol` for the driver. */
static int hostDirIs(void* library, const char* symbol, const char* expectedDir) {
  Dl_info info;
  void* address = dlsym(library, symbol);
  if (address == NULL || dladdr(address, &info) == 0 || info.dli_fname == NULL) return 0;
  char real[4096], expected[4096];
  /* realpath resolves links and relative parts on both sides before the paths are compared. */
  if (realpath(info.dli_fname, real) == NULL || realpath(expectedDir, expected) == NULL) return 0;
  const size_t n = strlen(expected);
  fprintf(stderr, "%s comes from %s\n", symbol, real);
  /* A prefix match alone would accept /x/hal2/lib.so for /x/hal. Requiring '/' right after the
     prefix rejects it. */
  return strncmp(real, expected, n) == 0 && real[n] == '/';
}
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH/libZYNLibWpi.so [EXPECTED_HOST_DIR]\n", argv[0]);
    /* Exit code 2 means wrong usage, 1 means a load failure or a failed check, and 0 means every
       check passed. */
    return 2;
  }
  void* library = openLibrary(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], loadError());
    return 1;
  }
  typedef Driver* (*GetDriverFn)(void);
  GetDriverFn getDriver;
  void* symbol = findSymbol(library, "getZynLibWpiDriver");
  memcpy(&getDriver, &symbol, sizeof getDriver); /* POSIX: object to function pointer */
  CHECK(getDriver != NULL);
  /* Nothing can be called without the driver, so the program stops here. */
  if (getDriver == NULL) return 1;
  /* Before anything touches the HAL, as on the framework. */
  CHECK(HAL_Initialize(500, 0));
  gDriver = getDriver();
  /* A second call must return the same object. */
  CHECK(gDriver != NULL && getDriver() == gDriver);
  /* The first word of the driver object is the pointer to its table of operations. */
  gTable = *(AnyFn**)gDriver;

#if !defined(_WIN32)
  if (argc > 2) {
    /* Both the HAL and the clock symbol must come from libraries in the expected folder. */
    CHECK(hostDirIs(library, "HAL_Initialize", argv[2]));
    CHECK(hostDirIs(library, "WPI_Now", argv[2]));
  }
#endif

  /* The groups run in this order, each between its own attachBus and detachBus. */
  void (*const groups[])(void) = {slotsForFrames, slotsForStreams, slotsForSimulation,
                                  slotsForTiming, slotsForDiagnostics};
  for (size_t i = 0; i < sizeof groups / sizeof groups[0]; ++i) {
    attachBus();
    groups[i]();
    detachBus();
  }

  printf("%d passed, %d failed\n", gPassed, gFailed);
  /* Any failed check makes the exit status 1, so a build script can detect a layout or slot
     change. */
  return gFailed == 0 ? 0 : 1;
}
