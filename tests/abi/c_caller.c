/* A caller written in C, as the closed device library is: it loads
 * libZYNLibWpi.so by path, resolves getZynLibWpiDriver, and calls each of the
 * 27 operations by its slot index through function-pointer types written
 * independently of the C++ header. Each call's effect is checked on the
 * simulated robot. A moved operation, a changed parameter type or a moved
 * record field makes a check here fail.
 *
 *   c_caller PATH/libZYNLibWpi.so [EXPECTED_HOST_DIR]
 *
 * With EXPECTED_HOST_DIR, it also checks that the driver's host calls bind
 * to the libwpiHal.so in that folder. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zynhost/sim_c.h"

/* --- the caller's records, declared here on their own */

typedef struct {
  uint32_t messageId;
  uint8_t length;
  uint8_t reserved1[3];
  uint32_t timestamp;
  uint8_t reserved2;
  uint8_t data[64];
  uint8_t reserved3[3];
} CStreamItem;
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
_Static_assert(sizeof(CDriverValue) == 16, "DriverValue is 16 bytes");
_Static_assert(offsetof(CDriverValue, type) == 0, "DriverValue.type");
_Static_assert(offsetof(CDriverValue, payload) == 8, "DriverValue.payload");

/* --- one type per operation; the object comes first */

typedef void Driver;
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

enum {
  kInitialize, kCanSendMessage, kCanReceiveMessage, kCanReceiveMessageWithTimeout,
  kCanReceiveNewMessage, kCanSendZeroedFrame, kCanOpenStreamSession, kCanReadStreamSession,
  kCanCloseStreamSession, kSimCreateDevice, kSimCreateValue, kSimSetValue, kSimGetValue,
  kSimFreeDevice, kEmptyHook, kGetOutputsEnabled, kCreateNotifier, kWaitForNotifierAlarm,
  kGetMonotonicTime, kGetNow, kDestroyNotifier, kGetErrorMessage, kSendError, kSendWarning,
  kSendConsoleLine, kTranslateStatus, kReportUsage, kSlotCount
};

static Driver* gDriver;
/* The driver's table of operations: an array of function pointers. */
typedef void (*AnyFn)(void);
static AnyFn* gTable;
static int gPassed, gFailed;

#define SLOT(type, index) ((type)gTable[index])

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (cond) {                                                                \
      ++gPassed;                                                               \
    } else {                                                                   \
      ++gFailed;                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

static void resetRobot(void) {
  zynhost_reset();
  zynhost_set_console_echo(0);
  zynhost_clock_reset();
  zynhost_clock_pause();
  zynhost_clock_set(3000000);
}

static void slotsForFrames(void) {
  int32_t status = 77;
  CHECK(SLOT(InitializeFn, kInitialize)(gDriver) == 1);
  CHECK(zynhost_initialize_count() == 1);

  const uint8_t out[3] = {0xA1, 0xA2, 0xA3};
  SLOT(CanSendMessageFn, kCanSendMessage)(gDriver, 2, 0x1234, out, 3, 10, &status);
  int32_t bus = -1;
  uint32_t id = 0;
  uint8_t data[64] = {0};
  uint8_t length = 0;
  CHECK(status == 0);
  CHECK(zynhost_sent_frame(0, &bus, &id, data, &length) == 1);
  CHECK(bus == 2 && id == 0x1234 && length == 3 && memcmp(data, out, 3) == 0);

  SLOT(CanSendZeroedFrameFn, kCanSendZeroedFrame)(gDriver, 2, 0x55, 4, 0, &status);
  CHECK(zynhost_sent_frame(1, &bus, &id, data, &length) == 1);
  CHECK(id == 0x40000055 && length == 4 && data[0] == 0);

  const uint8_t in[2] = {0xB1, 0xB2};
  zynhost_inject_frame(2, 0x300, in, 2);
  uint32_t wanted = 0x300;
  uint64_t stamp = 0;
  memset(data, 0, sizeof data);
  SLOT(CanReceiveMessageFn, kCanReceiveMessage)(gDriver, 2, &wanted, 0, data, &length, &stamp,
                                                &status);
  CHECK(status == 0 && length == 2 && data[1] == 0xB2 && stamp == 3000000);

  SLOT(CanReceiveNewMessageFn, kCanReceiveNewMessage)(gDriver, 2, 0x300, data, &length, NULL,
                                                      &status);
  CHECK(status == -44087);

  zynhost_clock_step(150000);
  memset(data, 0, sizeof data);
  SLOT(CanReceiveMessageWithTimeoutFn, kCanReceiveMessageWithTimeout)(
      gDriver, 2, &wanted, 0, data, &length, &stamp, 100, &status);
  CHECK(status == -1154 && data[0] == 0xB1);
  SLOT(CanReceiveMessageWithTimeoutFn, kCanReceiveMessageWithTimeout)(
      gDriver, 2, &wanted, 0, data, &length, &stamp, 200, &status);
  CHECK(status == 0);
}

static void slotsForStreams(void) {
  int32_t status = 77;
  const uint32_t session =
      SLOT(CanOpenStreamSessionFn, kCanOpenStreamSession)(gDriver, 1, 0x200, 0x700, 4, &status);
  CHECK(status == 0 && zynhost_stream_session_count() == 1);

  const uint8_t in[2] = {0xC1, 0xC2};
  zynhost_inject_frame(1, 0x2AB, in, 2);
  CStreamItem items[2];
  memset(items, 0xEE, sizeof items);
  uint32_t count = 0;
  SLOT(CanReadStreamSessionFn, kCanReadStreamSession)(gDriver, session, items, 2, &count,
                                                      &status);
  CHECK(status == 0 && count == 1);
  CHECK(items[0].messageId == 0x2AB && items[0].length == 2);
  CHECK(items[0].timestamp == 3000000 && items[0].data[0] == 0xC1 && items[0].data[1] == 0xC2);
  CHECK(items[0].reserved1[0] == 0xEE && items[0].reserved2 == 0xEE && items[0].data[2] == 0xEE);
  CHECK(items[1].messageId == 0xEEEEEEEE);

  SLOT(CanCloseStreamSessionFn, kCanCloseStreamSession)(gDriver, session);
  CHECK(zynhost_stream_session_count() == 0);
}

static void slotsForSimulation(void) {
  const int32_t device = SLOT(SimCreateDeviceFn, kSimCreateDevice)(gDriver, "Elevator[1]");
  CHECK(device != 0 && zynhost_sim_device_count() == 1);

  CDriverValue value;
  memset(&value, 0x5C, sizeof value);
  value.type = 8;
  memset(value.payload, 0, 8);
  value.payload[0] = 42;
  const int32_t handle =
      SLOT(SimCreateValueFn, kSimCreateValue)(gDriver, device, "height", 0, &value);
  CHECK(handle != 0);

  value.payload[0] = 43;
  SLOT(SimSetValueFn, kSimSetValue)(gDriver, handle, &value);
  CDriverValue read;
  memset(&read, 0x5C, sizeof read);
  SLOT(SimGetValueFn, kSimGetValue)(gDriver, handle, &read);
  CHECK(read.type == 8 && read.payload[0] == 43 && read.payload[1] == 0);
  CHECK(read.reserved[0] == 0x5C && read.reserved[3] == 0x5C);

  SLOT(SimFreeDeviceFn, kSimFreeDevice)(gDriver, device);
  CHECK(zynhost_sim_device_count() == 0);

  const size_t sentBefore = zynhost_sent_count();
  SLOT(EmptyHookFn, kEmptyHook)(gDriver);
  CHECK(zynhost_sent_count() == sentBefore && zynhost_diagnostic_count() == 0);
}

static void slotsForTiming(void) {
  CHECK(SLOT(GetOutputsEnabledFn, kGetOutputsEnabled)(gDriver) == false);
  zynhost_set_outputs_enabled(1);
  CHECK(SLOT(GetOutputsEnabledFn, kGetOutputsEnabled)(gDriver) == true);

  zynhost_clock_fast_forward(1);
  const int32_t notifier = SLOT(CreateNotifierFn, kCreateNotifier)(gDriver);
  CHECK(notifier != 0 && zynhost_notifier_count() == 1);
  const uint64_t before = SLOT(GetMonotonicTimeFn, kGetMonotonicTime)(gDriver);
  CHECK(SLOT(WaitForNotifierAlarmFn, kWaitForNotifierAlarm)(gDriver, notifier, 20000) == true);
  CHECK(SLOT(GetMonotonicTimeFn, kGetMonotonicTime)(gDriver) == before + 20000);
  CHECK(SLOT(GetNowFn, kGetNow)(gDriver) == (int64_t)(before + 20000));
  SLOT(DestroyNotifierFn, kDestroyNotifier)(gDriver, notifier);
  CHECK(zynhost_notifier_count() == 0);
  zynhost_clock_fast_forward(0);
}

static void slotsForDiagnostics(void) {
  CHECK(strcmp(SLOT(GetErrorMessageFn, kGetErrorMessage)(gDriver, -1154),
               "CAN receive timed out") == 0);

  int kind = -1;
  int32_t code = 0;
  char text[64];
  CHECK(SLOT(SendErrorFn, kSendError)(gDriver, -5, "abc", true) == 0);
  CHECK(zynhost_diagnostic(0, &kind, &code, text, sizeof text) && kind == 0 && code == -5 &&
        strcmp(text, "abc") == 0);
  CHECK(SLOT(SendWarningFn, kSendWarning)(gDriver, -1154, "slow", false) == 0);
  CHECK(zynhost_diagnostic(1, &kind, &code, text, sizeof text) && kind == 1 && code == -1154);
  CHECK(SLOT(SendConsoleLineFn, kSendConsoleLine)(gDriver, "hello") == 0);
  CHECK(zynhost_diagnostic(2, &kind, &code, text, sizeof text) && kind == 2 &&
        strcmp(text, "hello") == 0);

  CHECK(SLOT(TranslateStatusFn, kTranslateStatus)(gDriver, -1154) == 2);
  CHECK(SLOT(TranslateStatusFn, kTranslateStatus)(gDriver, -35007) == 17);
  CHECK(SLOT(TranslateStatusFn, kTranslateStatus)(gDriver, 0) == 0);

  SLOT(ReportUsageFn, kReportUsage)(gDriver, 1, 0, 12);
  char resource[64];
  CHECK(zynhost_usage(0, resource, sizeof resource) &&
        strcmp(resource, "ZYN_KESTREL_TORV[0,12]") == 0);
}

/* The folder of the loaded object that defines `symbol` for the driver. */
static int hostDirIs(void* library, const char* symbol, const char* expectedDir) {
  Dl_info info;
  void* address = dlsym(library, symbol);
  if (address == NULL || dladdr(address, &info) == 0 || info.dli_fname == NULL) return 0;
  char real[4096], expected[4096];
  if (realpath(info.dli_fname, real) == NULL || realpath(expectedDir, expected) == NULL) return 0;
  const size_t n = strlen(expected);
  fprintf(stderr, "%s comes from %s\n", symbol, real);
  return strncmp(real, expected, n) == 0 && real[n] == '/';
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH/libZYNLibWpi.so [EXPECTED_HOST_DIR]\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  typedef Driver* (*GetDriverFn)(void);
  GetDriverFn getDriver;
  void* symbol = dlsym(library, "getZynLibWpiDriver");
  memcpy(&getDriver, &symbol, sizeof getDriver); /* POSIX: object to function pointer */
  CHECK(getDriver != NULL);
  if (getDriver == NULL) return 1;
  gDriver = getDriver();
  CHECK(gDriver != NULL && getDriver() == gDriver);
  gTable = *(AnyFn**)gDriver;

  if (argc > 2) {
    CHECK(hostDirIs(library, "HAL_Initialize", argv[2]));
    CHECK(hostDirIs(library, "_ZN3wpi4util3NowEv", argv[2]));
  }

  resetRobot();
  slotsForFrames();
  resetRobot();
  slotsForStreams();
  resetRobot();
  slotsForSimulation();
  resetRobot();
  slotsForTiming();
  resetRobot();
  slotsForDiagnostics();
  resetRobot();
  zynhost_clock_reset();

  printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
