// ZYNLibDriver.h - the interface a CAN device library programs against.
//
// The caller loads libZYNLibWpi.so, calls the one export
//
//     ZYNLibDriver* driver = getZynLibWpiDriver();
//
// and reaches everything else through the 27 virtual operations below. The
// caller binds to the slot positions, so the order of the operations, their
// parameter lists and the layouts of the two records are frozen: change none
// of them.
//
// Conventions used throughout:
//   status   a signed 32-bit status that the host writes; 0 means success.
//   bus      a signed 32-bit CAN bus index.
//   handles  32-bit host handles; the driver never inspects them.
//   times    unsigned 64-bit microseconds on the host's wpi::util::Now clock.
//
// No operation throws: every one is noexcept in the library. Failures are
// reported only through status, which the driver sets on every call that
// has one (0 on success).
//
// The header also compiles as C (C11), for callers written in C: they get
// the records, the type codes and the export, and see the driver as an
// opaque object whose first member points to its table of operations, in
// the slot order below, each taking the object as its first argument:
//
//     typedef int32_t (*TranslateStatusFn)(ZYNLibDriver*, int32_t);
//     void (**table)(void) = *(void (***)(void))driver;
//     int32_t code = ((TranslateStatusFn)table[25])(driver, -1154);   // 2
#ifndef ZYNLIBDRIVER_H
#define ZYNLIBDRIVER_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <assert.h>
#include <stdalign.h>
#include <stddef.h>
#include <stdint.h>
#endif

// One frame handed out by canReadStreamSession (80 bytes, little-endian).
//
//   offset  size  field
//        0     4  messageId
//        4     1  length        number of valid bytes in data
//        5     3  (not written by the driver)
//        8     4  timestamp     low 32 bits of the host's microsecond stamp
//       12     1  (not written by the driver)
//       13    64  data          only the first `length` bytes are written
//       77     3  (not written by the driver)
#ifndef __cplusplus
typedef struct StreamItem StreamItem;
typedef struct DriverValue DriverValue;
typedef struct ZYNLibDriver ZYNLibDriver;
#endif

struct StreamItem {
  uint32_t messageId;
  uint8_t length;
  uint8_t reserved1[3];
  uint32_t timestamp;
  uint8_t reserved2;
  uint8_t data[64];
  uint8_t reserved3[3];
};
static_assert(sizeof(StreamItem) == 80, "StreamItem is 80 bytes");
static_assert(offsetof(StreamItem, messageId) == 0, "StreamItem.messageId at 0");
static_assert(offsetof(StreamItem, length) == 4, "StreamItem.length at 4");
static_assert(offsetof(StreamItem, timestamp) == 8, "StreamItem.timestamp at 8");
static_assert(offsetof(StreamItem, data) == 13, "StreamItem.data at 13");

// Type codes of a simulation value. Any other code means "no type" and is
// handed to the host as kValueTypeNone.
#ifdef __cplusplus
enum ValueType : int32_t {
#else
enum ValueType {
#endif
  kValueTypeNone = 0,
  kValueTypeBoolean = 1,
  kValueTypeDouble = 2,
  kValueTypeEnum = 4,
  kValueTypeInt = 8,
  kValueTypeLong = 16,
};

// A simulation value as the caller holds it (16 bytes, little-endian).
//
//   offset  size  field
//        0     4  type      a ValueType code
//        4     4  (never read or written by the driver)
//        8     8  payload   8 raw bytes; their meaning follows from type
#ifdef __cplusplus
struct alignas(8) DriverValue {
  int32_t type;
#else
struct DriverValue {
  _Alignas(8) int32_t type;
#endif
  uint8_t reserved[4];
  uint8_t payload[8];
};
static_assert(sizeof(DriverValue) == 16, "DriverValue is 16 bytes");
static_assert(alignof(DriverValue) == 8, "DriverValue is 8-byte aligned");
static_assert(offsetof(DriverValue, type) == 0, "DriverValue.type at 0");
static_assert(offsetof(DriverValue, payload) == 8, "DriverValue.payload at 8");

#ifdef __cplusplus
// The operation table. Slot numbers are given in brackets.
class ZYNLibDriver {
 public:
  // [0] Initialises the host HAL and returns its result unchanged.
  virtual int32_t initialize() = 0;

  // [1] Sends `length` (0..64) bytes of `data` as frame `messageId` on `bus`,
  // repeated every `periodMs` by the host when it is positive. Up to 8 bytes
  // go out as a classic frame; 9 to 64 bytes as a CAN FD frame (without the
  // bit-rate switch). A length above 64, or null data with a nonzero length,
  // sends nothing and sets status to -1028 (parameter out of range).
  //   canSendMessage(0, 0x80000123, bytes, 2, 0, &status)  ->  123#0102
  //   (bit 31 of the ID marks an 11-bit frame, bit 30 a remote frame)
  virtual void canSendMessage(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
                              int32_t periodMs, int32_t* status) = 0;

  // [2] Receives the newest frame `*messageId` on `bus`. When the host has no
  // new frame but the driver has received that frame before, the last one is
  // handed out again with status 0. `idMask` is ignored.
  //
  // The data buffer of slots 2, 3 and 4 must hold 64 bytes, whatever length
  // the caller expects: a frame of up to 64 bytes may be written to it.
  virtual void canReceiveMessage(int32_t bus, const uint32_t* messageId, uint32_t idMask,
                                 uint8_t* data, uint8_t* length, uint64_t* timestamp,
                                 int32_t* status) = 0;

  // [3] As [2]; then, when the frame handed out is older than `timeoutMs`
  // milliseconds (or stamped in the future), status becomes -1154.
  virtual void canReceiveMessageWithTimeout(int32_t bus, const uint32_t* messageId,
                                            uint32_t idMask, uint8_t* data, uint8_t* length,
                                            uint64_t* timestamp, uint32_t timeoutMs,
                                            int32_t* status) = 0;

  // [4] Receives only a new frame: no fallback to the last one. `timestamp`
  // may be null.
  virtual void canReceiveNewMessage(int32_t bus, uint32_t messageId, uint8_t* data,
                                    uint8_t* length, uint64_t* timestamp, int32_t* status) = 0;

  // [5] Sends `length` zero bytes as frame `messageId | 0x40000000`.
  virtual void canSendZeroedFrame(int32_t bus, uint32_t messageId, uint8_t length,
                                  int32_t periodMs, int32_t* status) = 0;

  // [6] Opens a stream session that collects every frame on `bus` whose
  // `id & idMask` equals `messageId & idMask`, holding up to `maxMessages`.
  // Returns the session handle.
  virtual uint32_t canOpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                        uint32_t maxMessages, int32_t* status) = 0;

  // [7] Moves up to `messagesToRead` frames of the session into `items`
  // (oldest first) and stores their number in `*messagesRead`.
  virtual void canReadStreamSession(uint32_t sessionHandle, StreamItem* items,
                                    uint32_t messagesToRead, uint32_t* messagesRead,
                                    int32_t* status) = 0;

  // [8] Closes the session and releases its receive buffer.
  virtual void canCloseStreamSession(uint32_t sessionHandle) = 0;

  // [9]..[13] Simulation devices and values published to the host.
  virtual int32_t simCreateDevice(const char* name) = 0;
  virtual int32_t simCreateValue(int32_t deviceHandle, const char* name, int32_t direction,
                                 const DriverValue* initialValue) = 0;
  virtual void simSetValue(int32_t valueHandle, const DriverValue* value) = 0;
  virtual void simGetValue(int32_t valueHandle, DriverValue* value) = 0;
  virtual void simFreeDevice(int32_t deviceHandle) = 0;

  // [14] Does nothing at all.
  virtual void emptyHook() = 0;

  // [15]..[20] Timing.
  virtual bool getOutputsEnabled() = 0;
  virtual int32_t createNotifier() = 0;
  // Arms the notifier to fire `alarmTime` microseconds from now (the alarm is
  // relative, not an absolute time) and blocks until it fires (true) or the
  // notifier is destroyed (false).
  //   waitForNotifierAlarm(notifier, 20000)  ->  true 20 ms later
  virtual bool waitForNotifierAlarm(int32_t notifierHandle, uint64_t alarmTime) = 0;
  virtual uint64_t getMonotonicTime() = 0;
  virtual int64_t getNow() = 0;
  virtual void destroyNotifier(int32_t notifierHandle) = 0;

  // [21]..[25] Diagnostics.
  virtual const char* getErrorMessage(int32_t code) = 0;
  virtual int32_t sendError(int32_t code, const char* details, bool printMessage) = 0;
  virtual int32_t sendWarning(int32_t code, const char* details, bool printMessage) = 0;
  virtual int32_t sendConsoleLine(const char* line) = 0;
  // 0 -> 0, -1154 (timeout) -> 2, -35007 -> 17, any other status -> 4.
  virtual int32_t translateStatus(int32_t status) = 0;

  // [26] Reports that a device is in use, e.g. reportUsage(1, 0, 12) reports
  // the resource "ZYN_KESTREL_TORV[0,12]".
  virtual void reportUsage(int32_t deviceType, int32_t first, int32_t second) = 0;

 protected:
  // The caller never destroys the driver; there is no virtual destructor so
  // that the table holds the 27 operations and nothing else.
  ~ZYNLibDriver() = default;
};

#endif

#ifdef __cplusplus
extern "C" {
#endif
// Returns the library's one driver object; the same pointer on every call.
ZYNLibDriver* getZynLibWpiDriver(void);
#ifdef __cplusplus
}
#endif

#endif
