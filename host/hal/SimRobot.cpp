// The simulated robot: the default HAL backend, and the control API that
// tests and programs use to play devices and to watch the driver.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "SimCan.h"
#include "zynhost/HalBackend.h"
#include "zynhost/SimHal.h"
#include "zynhost/Util.h"

namespace zynhost {
namespace {

// A null record or a null str gives an empty string; otherwise exactly len bytes are copied, so
// the text need not end in a zero and may hold embedded zeros.
std::string textOf(const HalString* text) {
  if (text == nullptr || text->str == nullptr) return {};
  return std::string(text->str, text->len);
}

// Every kind but kError prints as "Warning"; SendError, its one caller, only ever builds kError or
// kWarning.
const char* kindName(DiagnosticMessage::Kind kind) {
  return kind == DiagnosticMessage::Kind::kError ? "Error" : "Warning";
}

// Holds the robot's state under mutex_, apart from the CAN traffic, which lives in the public
// SimCan member behind that class's own locks. Queued forced statuses let a test make the next
// calls of a chosen HalCall fail without reaching the bus or the signals.
class SimRobot final : public HalBackend {
 public:
  // --- control
  void reset() {
    // The bus is reset before mutex_ is taken, so the two locks are never held together.
    can.reset();
    {
      std::lock_guard lock(mutex_);
      forced_.clear();
      initializeCount_ = 0;
      outputsEnabled_ = false;
      diagnostics_.clear();
      usage_.clear();
      devices_.clear();
      values_.clear();
    }
    // Runs outside the locked block: notifiers() and DestroyNotifier each take the non-recursive
    // mutex_ themselves, so calling them inside it would deadlock. echo_ and nextSimHandle_
    // survive a reset, so handles from before it never match devices made after.
    for (int32_t notifier : notifiers()) DestroyNotifier(notifier);
  }

  // Statuses queue per call in the order forced. Forcing kCanSend to -1 twice makes the next two
  // sends report -1 without sending; the third goes through.
  void force(HalCall call, int32_t status) {
    std::lock_guard lock(mutex_);
    forced_[call].push_back(status);
  }

  // Uses up a forced status of `call`, if one is waiting.
  bool takeForced(HalCall call, int32_t* status) {
    std::lock_guard lock(mutex_);
    const auto it = forced_.find(call);
    if (it == forced_.end() || it->second.empty()) return false;
    // The status pointer may be null; the forced value is still used up.
    if (status != nullptr) *status = it->second.front();
    it->second.pop_front();
    return true;
  }

  int initializeCount() {
    std::lock_guard lock(mutex_);
    return initializeCount_;
  }
  void setOutputsEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    outputsEnabled_ = enabled;
  }
  void setEcho(bool enabled) {
    std::lock_guard lock(mutex_);
    echo_ = enabled;
  }
  std::vector<DiagnosticMessage> diagnostics() {
    std::lock_guard lock(mutex_);
    return diagnostics_;
  }
  std::vector<UsageRecord> usage() {
    std::lock_guard lock(mutex_);
    return usage_;
  }
  // Returns a copy, in ascending order, so reset can destroy each notifier without holding the
  // lock.
  std::vector<int32_t> notifiers() {
    std::lock_guard lock(mutex_);
    return {notifiers_.begin(), notifiers_.end()};
  }

  std::vector<SimDeviceInfo> devices() {
    std::lock_guard lock(mutex_);
    std::vector<SimDeviceInfo> out;
    for (const auto& [handle, device] : devices_) {
      SimDeviceInfo info{handle, device.name, {}};
      for (int32_t valueHandle : device.values) {
        // at() cannot miss: CreateSimValue adds a value to values_ and to its device's list
        // together, and FreeSimDevice erases both together.
        const SimValue& v = values_.at(valueHandle);
        info.values.push_back({valueHandle, v.name, v.direction, v.value});
      }
      out.push_back(std::move(info));
    }
    return out;
  }

  // --- HAL
  HAL_Bool Initialize(int32_t, int32_t) override {
    std::lock_guard lock(mutex_);
    // Counts every call and always reports success; timeout and mode are ignored.
    ++initializeCount_;
    return 1;
  }

  void CanSendMessage(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
                      int32_t* status) override {
    // A forced status is written to status and the frame never reaches the bus, so it is neither
    // recorded nor shown to listeners.
    if (takeForced(HalCall::kCanSend, status)) return;
    can.send(bus, messageId, frame, periodMs, status);
  }

  void CanReceiveMessage(int32_t bus, uint32_t messageId, HalTimedFrame* frame,
                         int32_t* status) override {
    if (takeForced(HalCall::kCanReceive, status)) return;
    can.receive(bus, messageId, frame, status);
  }

  HAL_CANStreamHandle CanOpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                           uint32_t maxMessages, int32_t* status) override {
    // A forced open gives handle 0 and opens no session.
    if (takeForced(HalCall::kStreamOpen, status)) return 0;
    return can.openSession(bus, messageId, idMask, maxMessages, status);
  }

  void CanReadStreamSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                            uint32_t messagesToRead, uint32_t* messagesRead,
                            int32_t* status) override {
    if (takeForced(HalCall::kStreamRead, status)) {
      *messagesRead = 0;
      return;
    }
    can.readSession(session, messages, messagesToRead, messagesRead, status);
  }

  // Closing cannot be forced and has no status to report.
  void CanCloseStreamSession(HAL_CANStreamHandle session) override { can.closeSession(session); }

  HAL_SimDeviceHandle CreateSimDevice(const char* name) override {
    // A null name gives 0 here, as does a name another device already has.
    if (name == nullptr) return 0;
    std::lock_guard lock(mutex_);
    for (const auto& [handle, device] : devices_) {
      if (device.name == name) return 0;
    }
    // Devices and values draw on the one counter, so their handles never collide and are never
    // reused: device 1, its first value 2, the next device 3.
    const int32_t handle = nextSimHandle_++;
    devices_.emplace(handle, SimDevice{name, {}});
    return handle;
  }

  void FreeSimDevice(HAL_SimDeviceHandle device) override {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(device);
    if (it == devices_.end()) return;
    // The device's values go with it; their handles then become unknown, so Get leaves its output
    // untouched and Set does nothing.
    for (int32_t value : it->second.values) values_.erase(value);
    devices_.erase(it);
  }

  HAL_SimValueHandle CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                    int32_t direction, const HalValue* initialValue) override {
    if (name == nullptr) return 0;
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(device);
    if (it == devices_.end()) return 0;
    for (int32_t existing : it->second.values) {
      if (values_.at(existing).name == name) return 0;
    }
    const int32_t handle = nextSimHandle_++;
    HalValue value{};
    // A null initial value starts the value zeroed.
    if (initialValue != nullptr) value = *initialValue;
    values_.emplace(handle, SimValue{name, direction, value});
    it->second.values.push_back(handle);
    return handle;
  }

  void SetSimValue(HAL_SimValueHandle value, const HalValue* newValue) override {
    if (newValue == nullptr) return;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(value);
    if (it != values_.end()) it->second.value = *newValue;
  }

  void GetSimValue(HAL_SimValueHandle value, HalValue* valueOut) override {
    if (valueOut == nullptr) return;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(value);
    // An unknown handle leaves *valueOut as the caller had it.
    if (it != values_.end()) *valueOut = it->second.value;
  }

  HAL_Bool GetOutputsEnabled() override {
    std::lock_guard lock(mutex_);
    return outputsEnabled_ ? 1 : 0;
  }

  HAL_NotifierHandle CreateNotifier(int32_t* status) override {
    // A forced failure gives handle 0 and creates no signal.
    if (takeForced(HalCall::kCreateNotifier, status)) return 0;
    const int32_t handle = signal::Create(/*manualReset=*/false);
    std::lock_guard lock(mutex_);
    // Only handles in notifiers_ count as notifiers for the alarm calls and for DestroyNotifier.
    notifiers_.insert(handle);
    *status = 0;
    return handle;
  }

  void SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime, uint64_t intervalTime,
                        HAL_Bool absolute, HAL_Bool ack, int32_t* status) override {
    if (takeForced(HalCall::kSetNotifierAlarm, status)) return;
    if (!isNotifier(notifier)) {
      *status = HAL_ERR_HandleError;
      return;
    }
    // Acknowledging resets the signal before the new alarm is armed, so a firing already pending
    // does not wake the next wait.
    if (ack) signal::Reset(notifier);
    // A relative alarm counts from the simulated clock: Now() 1000 and alarmTime 500 make it due
    // at 1500. intervalTime passes through unchanged.
    const uint64_t due = absolute ? alarmTime : clock::Now() + alarmTime;
    signal::SetAlarm(notifier, due, intervalTime);
    *status = 0;
  }

  void CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack, int32_t* status) override {
    if (takeForced(HalCall::kCancelNotifierAlarm, status)) return;
    if (!isNotifier(notifier)) {
      *status = HAL_ERR_HandleError;
      return;
    }
    if (ack) signal::Reset(notifier);
    signal::CancelAlarm(notifier);
    *status = 0;
  }

  void DestroyNotifier(HAL_NotifierHandle notifier) override {
    {
      std::lock_guard lock(mutex_);
      // An unknown or already destroyed handle erases nothing and returns, so destroying twice
      // calls signal::Destroy once; that call runs outside the lock.
      if (notifiers_.erase(notifier) == 0) return;
    }
    signal::Destroy(notifier);
  }

  uint64_t GetMonotonicTime() override { return clock::Now(); }

  // Every text returned is a string literal, valid for the life of the process.
  const char* GetErrorMessage(int32_t code) override {
    switch (code) {
      case 0: return "No error";
      case HAL_ERR_CANReceiveTimeout: return "CAN receive timed out";
      case HAL_ERR_ParameterOutOfRange: return "Parameter out of range";
      case HAL_ERR_HandleError: return "Invalid handle";
      case HAL_ERR_NoAvailableResources: return "No available resources";
      case HAL_ERR_CANMessageNotFound: return "No CAN message found";
      case HAL_ERR_CANSessionOverrun: return "CAN stream session overrun: frames were dropped";
      default: return "Unknown status";
    }
  }

  int32_t SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                    const HalString* location, const HalString* callStack,
                    HAL_Bool printMsg) override {
    DiagnosticMessage message{isError ? DiagnosticMessage::Kind::kError
                                      : DiagnosticMessage::Kind::kWarning,
                              errorCode,
                              textOf(details),
                              textOf(location),
                              textOf(callStack),
                              printMsg != 0};
    std::lock_guard lock(mutex_);
    // Echoes only when echo is on and the caller asked for printing; the message is recorded
    // either way.
    if (echo_ && message.printed) {
      std::fprintf(stderr, "%s %" PRId32 ": %s\n", kindName(message.kind), message.code,
                   message.details.c_str());
      if (!message.location.empty()) std::fprintf(stderr, "  at %s\n", message.location.c_str());
      if (!message.callStack.empty()) std::fprintf(stderr, "%s\n", message.callStack.c_str());
    }
    diagnostics_.push_back(std::move(message));
    return 0;
  }

  int32_t SendConsoleLine(const HalString* line) override {
    // Console lines are stored as kConsoleLine with code 0 and marked printed; echoed, they go to
    // stdout, flushed so they interleave with other output in order.
    DiagnosticMessage message{DiagnosticMessage::Kind::kConsoleLine, 0, textOf(line), {}, {},
                              true};
    std::lock_guard lock(mutex_);
    if (echo_) {
      std::fprintf(stdout, "%s\n", message.details.c_str());
      std::fflush(stdout);
    }
    diagnostics_.push_back(std::move(message));
    return 0;
  }

  void ReportUsage(const HalString* resource, const HalString* data) override {
    std::lock_guard lock(mutex_);
    // Every report is appended, repeats of a resource included.
    usage_.push_back({textOf(resource), textOf(data)});
  }

  // Public so the sim:: functions can reach the bus directly.
  SimCan can;

 private:
  struct SimDevice {
    std::string name;
    std::vector<int32_t> values;
  };
  struct SimValue {
    std::string name;
    int32_t direction;
    HalValue value;
  };

  // Takes mutex_ itself, so it must be called without that lock held.
  bool isNotifier(int32_t handle) {
    std::lock_guard lock(mutex_);
    return notifiers_.count(handle) != 0;
  }

  // Guards every field below; it is not recursive, so no locked method may call another that
  // locks.
  std::mutex mutex_;
  std::map<HalCall, std::deque<int32_t>> forced_;
  int initializeCount_ = 0;
  bool outputsEnabled_ = false;
  bool echo_ = true;
  std::vector<DiagnosticMessage> diagnostics_;
  std::vector<UsageRecord> usage_;
  std::map<int32_t, SimDevice> devices_;
  std::map<int32_t, SimValue> values_;
  int32_t nextSimHandle_ = 1;
  std::set<int32_t> notifiers_;
};

SimRobot& robot() {
  // Never destroyed: host calls may still arrive while the process exits.
  static SimRobot* const instance = new SimRobot;
  return *instance;
}

}  // namespace

// Every call returns the same never-destroyed instance.
HalBackend& SimulatedHal() { return robot(); }

namespace sim {

void Reset() { robot().reset(); }
int InitializeCount() { return robot().initializeCount(); }

void InjectFrameAt(uint64_t timestamp, int32_t bus, uint32_t messageId, const uint8_t* data,
                   uint8_t length, int32_t flags) {
  BusFrame frame;
  frame.origin = BusFrame::Origin::kInjected;
  frame.bus = bus;
  frame.messageId = messageId;
  frame.timestamp = timestamp;
  frame.flags = flags;
  // Length is capped at 64: asking for 100 copies 64 bytes. Null data copies nothing.
  frame.length = std::min<uint8_t>(length, 64);
  if (data != nullptr) std::memcpy(frame.data, data, frame.length);
  robot().can.inject(frame);
}

void InjectFrame(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
                 int32_t flags) {
  // Stamps the frame with the simulated clock at the moment of the call.
  InjectFrameAt(clock::Now(), bus, messageId, data, length, flags);
}

void InjectFrame(int32_t bus, uint32_t messageId, std::initializer_list<uint8_t> data,
                 int32_t flags) {
  // The size is clamped before the cast to uint8_t, so a list of 300 bytes sends 64 rather than
  // wrapping to 44.
  InjectFrame(bus, messageId, data.begin(), static_cast<uint8_t>(std::min<size_t>(data.size(), 64)),
              flags);
}

std::vector<BusFrame> SentFrames() { return robot().can.sentFrames(); }
void ClearSentFrames() { robot().can.clearSentFrames(); }
int AddBusListener(std::function<void(const BusFrame&)> listener) {
  return robot().can.addListener(std::move(listener));
}
void RemoveBusListener(int id) { robot().can.removeListener(id); }
// The forced status applies to the next call of that kind, whichever thread makes it.
void ForceNextStatus(HalCall call, int32_t status) { robot().force(call, status); }
std::vector<StreamSessionInfo> StreamSessions() { return robot().can.sessions(); }
std::vector<DiagnosticMessage> Diagnostics() { return robot().diagnostics(); }
void SetConsoleEcho(bool enabled) { robot().setEcho(enabled); }
std::vector<UsageRecord> UsageReports() { return robot().usage(); }
std::vector<SimDeviceInfo> SimDevices() { return robot().devices(); }
void SetOutputsEnabled(bool enabled) { robot().setOutputsEnabled(enabled); }
std::vector<int32_t> Notifiers() { return robot().notifiers(); }

}  // namespace sim
}  // namespace zynhost
