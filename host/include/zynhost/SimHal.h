// zynhost/SimHal.h - control API of the simulated robot behind libwpiHal.so.
//
// The simulated robot offers what a real host does: one CAN bus per bus
// index, stream sessions, notifiers on the simulated clock (zynhost/Util.h),
// simulation devices and values, a console and usage reports. Tests and
// programs use this API to play the devices on the bus and to watch what the
// driver did:
//
//   zynhost::sim::Reset();
//   zynhost::sim::InjectFrame(0, 0x123, {0x01, 0x02});   // a device speaks
//   ... the driver receives 0x123 ...
//   auto sent = zynhost::sim::SentFrames();              // what it sent
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "HalApi.h"

namespace zynhost {

// Host calls whose next status a test can force.
enum class HalCall {
  kCanSend,
  kCanReceive,
  kStreamOpen,
  kStreamRead,
  kCreateNotifier,
  kSetNotifierAlarm,
  kCancelNotifierAlarm,
};

// CAN frame flags as the host uses them in HalFrame::flags.
inline constexpr int32_t kCanFlagBitRateSwitch = 0x1;
inline constexpr int32_t kCanFlagFdFrame = 0x2;

// One frame that appeared on a simulated bus.
struct BusFrame {
  enum class Origin { kSent, kInjected };
  Origin origin = Origin::kInjected;
  int32_t bus = 0;
  uint32_t messageId = 0;
  uint64_t timestamp = 0;  // simulated-clock microseconds
  int32_t flags = 0;
  int32_t periodMs = 0;  // as asked by the sender; 0 for injected frames
  uint8_t length = 0;
  uint8_t data[64] = {};
};

struct StreamSessionInfo {
  int32_t handle;
  int32_t bus;
  uint32_t messageId;
  uint32_t idMask;
  uint32_t maxMessages;
  size_t queued;
  bool overrun;
};

struct DiagnosticMessage {
  enum class Kind { kError, kWarning, kConsoleLine };
  Kind kind;
  int32_t code;  // 0 for console lines
  std::string details;
  std::string location;
  std::string callStack;
  bool printed;
};

struct UsageRecord {
  std::string resource;
  std::string data;
};

struct SimValueInfo {
  int32_t handle;
  std::string name;
  int32_t direction;
  HalValue value;
};

struct SimDeviceInfo {
  int32_t handle;
  std::string name;
  std::vector<SimValueInfo> values;
};

namespace sim {

// Clears every bus, session, notifier, device, record and forced status,
// and disables outputs again. The clock is left alone (see clock::Reset).
void Reset();

// How often HAL_Initialize was called since the last Reset.
int InitializeCount();

// A device puts a frame on `bus`, stamped with the clock's current reading
// (or `timestamp`). Lengths above 64 are cut to 64.
void InjectFrame(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
                 int32_t flags = 0);
void InjectFrame(int32_t bus, uint32_t messageId, std::initializer_list<uint8_t> data,
                 int32_t flags = 0);
void InjectFrameAt(uint64_t timestamp, int32_t bus, uint32_t messageId, const uint8_t* data,
                   uint8_t length, int32_t flags = 0);

// Frames sent through HAL_CAN_SendMessage since the last Reset/ClearSentFrames.
std::vector<BusFrame> SentFrames();
void ClearSentFrames();

// Calls `listener` for every frame on any bus, sent or injected, on the
// thread that put it there and with no lock of the host held, so it may
// inject frames itself. Returns an id for RemoveBusListener.
int AddBusListener(std::function<void(const BusFrame&)> listener);
void RemoveBusListener(int id);

class ScopedBusListener {
 public:
  explicit ScopedBusListener(std::function<void(const BusFrame&)> listener)
      : id_(AddBusListener(std::move(listener))) {}
  ~ScopedBusListener() { RemoveBusListener(id_); }
  ScopedBusListener(const ScopedBusListener&) = delete;
  ScopedBusListener& operator=(const ScopedBusListener&) = delete;

 private:
  int id_;
};

// The next call of `call` reports `status` and does nothing else. Several
// forced statuses for one call are used in the order given.
void ForceNextStatus(HalCall call, int32_t status);

std::vector<StreamSessionInfo> StreamSessions();

// Every error, warning and console line, in order.
std::vector<DiagnosticMessage> Diagnostics();
// Whether diagnostics are also printed (console lines to standard output,
// errors and warnings to standard error). On by default.
void SetConsoleEcho(bool enabled);

std::vector<UsageRecord> UsageReports();

std::vector<SimDeviceInfo> SimDevices();

void SetOutputsEnabled(bool enabled);

// Notifiers that exist right now.
std::vector<int32_t> Notifiers();

}  // namespace sim
}  // namespace zynhost
