// ZynLibWpiDriver.h - the driver: the operation table implemented on the HAL.
//
// The operations live in the files of their subsystem:
//   src/driver/ZynLibWpiDriver.cpp   initialize, emptyHook
//   src/can/FrameTransport.cpp       single frames and the last-frame cache
//   src/can/StreamSessions.cpp       stream sessions and their buffers
//   src/services/*.cpp               simulation values, timing, diagnostics,
//                                    usage reporting
//
// Thread safety: every operation may run on any thread at any time.
// frameCache is read and updated without a lock, and no frame operation
// waits for another thread; streamBuffers has a mutex of its own, taken
// once per operation and never held across a host call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FrameCache.h"
#include "HalApi.h"
#include "ZYNLibDriver.h"

namespace zynlib {

// The receive buffer of one open stream session. Reads of the same session
// are serialised by `readLock`, so the host never fills the buffer from two
// threads; a close while a read is running only drops the map's reference.
struct StreamBuffer {
  StreamBuffer(int32_t busIn, uint32_t capacityIn, std::unique_ptr<HalStreamFrame[]> framesIn)
      : bus(busIn), capacity(capacityIn), frames(std::move(framesIn)) {}

  std::mutex readLock;
  const int32_t bus;  // the session's, for the bus trace
  const uint32_t capacity;
  const std::unique_ptr<HalStreamFrame[]> frames;
};

// Largest stream session the driver will hold a buffer for: 1 Mi messages,
// 88 MiB. A CAN bus carries well under 10,000 frames a second, so a larger
// request is a caller error, not a real need.
inline constexpr uint32_t kMaxStreamMessages = 1u << 20;

// Builds the usage resource name of a device, e.g. {1, 0, 12} gives
// "ZYN_KESTREL_TORV[0,12]".
struct DeviceUsage {
  int32_t deviceType;
  int32_t first;
  int32_t second;
};
std::string deviceUsageName(const DeviceUsage& usage);

class ZynLibWpiDriver final : public ZYNLibDriver {
 public:
  ZynLibWpiDriver() = default;
  ~ZynLibWpiDriver() = default;
  ZynLibWpiDriver(const ZynLibWpiDriver&) = delete;
  ZynLibWpiDriver& operator=(const ZynLibWpiDriver&) = delete;

  int32_t initialize() noexcept override;
  void canSendMessage(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
                      int32_t periodMs, int32_t* status) noexcept override;
  void canReceiveMessage(int32_t bus, const uint32_t* messageId, uint32_t idMask, uint8_t* data,
                         uint8_t* length, uint64_t* timestamp, int32_t* status) noexcept override;
  void canReceiveMessageWithTimeout(int32_t bus, const uint32_t* messageId, uint32_t idMask,
                                    uint8_t* data, uint8_t* length, uint64_t* timestamp,
                                    uint32_t timeoutMs, int32_t* status) noexcept override;
  void canReceiveNewMessage(int32_t bus, uint32_t messageId, uint8_t* data, uint8_t* length,
                            uint64_t* timestamp, int32_t* status) noexcept override;
  void canSendZeroedFrame(int32_t bus, uint32_t messageId, uint8_t length, int32_t periodMs,
                          int32_t* status) noexcept override;
  uint32_t canOpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                uint32_t maxMessages, int32_t* status) noexcept override;
  void canReadStreamSession(uint32_t sessionHandle, StreamItem* items, uint32_t messagesToRead,
                            uint32_t* messagesRead, int32_t* status) noexcept override;
  void canCloseStreamSession(uint32_t sessionHandle) noexcept override;
  int32_t simCreateDevice(const char* name) noexcept override;
  int32_t simCreateValue(int32_t deviceHandle, const char* name, int32_t direction,
                         const DriverValue* initialValue) noexcept override;
  void simSetValue(int32_t valueHandle, const DriverValue* value) noexcept override;
  void simGetValue(int32_t valueHandle, DriverValue* value) noexcept override;
  void simFreeDevice(int32_t deviceHandle) noexcept override;
  void emptyHook() noexcept override;
  bool getOutputsEnabled() noexcept override;
  int32_t createNotifier() noexcept override;
  bool waitForNotifierAlarm(int32_t notifierHandle, uint64_t alarmTime) noexcept override;
  uint64_t getMonotonicTime() noexcept override;
  int64_t getNow() noexcept override;
  void destroyNotifier(int32_t notifierHandle) noexcept override;
  const char* getErrorMessage(int32_t code) noexcept override;
  int32_t sendError(int32_t code, const char* details, bool printMessage) noexcept override;
  int32_t sendWarning(int32_t code, const char* details, bool printMessage) noexcept override;
  int32_t sendConsoleLine(const char* line) noexcept override;
  int32_t translateStatus(int32_t status) noexcept override;
  void reportUsage(int32_t deviceType, int32_t first, int32_t second) noexcept override;

 private:
  // Asks the host for a frame into `timed` (zeroed by the caller). When the
  // host reports success, hands the frame out to the caller's outputs,
  // caches it, and returns true; otherwise leaves the outputs alone. Shared
  // by the plain receive (which adds the cache fallback) and the
  // receive-new operation. `status` is not null and already 0 (see
  // clearedStatus).
  // With kTraced, a fresh frame also goes to the bus trace.
  template <bool kTraced>
  [[gnu::always_inline]] bool receiveFromHost(FrameKey key, HalTimedFrame& timed, uint8_t* data,
                                              uint8_t* length, uint64_t* timestamp,
                                              int32_t* status) noexcept;
  // The bodies of slots 2 and 4. Each slot checks once whether the bus
  // trace is on and runs the traced body, out of line, or the untraced one,
  // so that an untraced receive pays one load and one branch for the trace.
  template <bool kTraced>
  [[gnu::always_inline]] void receiveMessage(int32_t bus, const uint32_t* messageId,
                                             uint8_t* data, uint8_t* length, uint64_t* timestamp,
                                             int32_t* status) noexcept;
  template <bool kTraced>
  [[gnu::always_inline]] void receiveNewMessage(int32_t bus, uint32_t messageId, uint8_t* data,
                                                uint8_t* length, uint64_t* timestamp,
                                                int32_t* status) noexcept;
  [[gnu::cold, gnu::noinline]] void receiveMessageTraced(int32_t bus, const uint32_t* messageId,
                                                         uint8_t* data, uint8_t* length,
                                                         uint64_t* timestamp,
                                                         int32_t* status) noexcept;
  [[gnu::cold, gnu::noinline]] void receiveNewMessageTraced(int32_t bus, uint32_t messageId,
                                                            uint8_t* data, uint8_t* length,
                                                            uint64_t* timestamp,
                                                            int32_t* status) noexcept;
  // Warns once, through the host's error path, that a frame was not cached
  // because the cache holds FrameCache::kMaxKeys keys already.
  [[gnu::cold, gnu::noinline]] void warnCacheFull(int32_t bus, uint32_t messageId) noexcept;

  // The white-box tests read the cache as a receive's fallback does, with
  // hooks of their own.
  friend struct DriverCacheAccess;

  FrameCache frameCache;  // read and stored without a lock; see FrameCache.h
  std::atomic<bool> cacheFullWarned{false};

  std::mutex streamBuffersLock;
  std::map<int32_t, std::shared_ptr<StreamBuffer>> streamBuffers;
};

}  // namespace zynlib
