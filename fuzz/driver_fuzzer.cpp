// Fuzzes the driver's frame, stream and service operations against a
// scripted, hostile host, and checks every result against a small reference
// model of the frame cache (newest frame by stamp, at most kMaxKeys keys)
// and the stream sessions.
//
// The input is read as a sequence of operations, each with its arguments and
// with what the host will do when the driver calls it: statuses that fail,
// lengths up to 255, counts larger than asked for, handles that repeat. The
// host is scripted through the framework's simulation API: CAN callbacks,
// error and console handlers, the paused clock and simulation values.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HalApi.h"
#include "testing/ZynLibWpiTesting.h"

namespace {

#define EXPECT(cond)                                                              \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "mismatch at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

struct Frame {
  uint64_t timestamp = 0;
  uint8_t length = 0;
  std::array<uint8_t, 64> data{};
};

// What the driver should remember.
struct Model {
  std::map<std::pair<int32_t, int32_t>, Frame> cache;
  bool warnedFull = false;
  std::map<int32_t, uint32_t> sessions;  // handle -> capacity
};

// A host whose every answer comes from the fuzz input, and which records
// what the driver asked of it.
class ScriptedHost {
 public:
  // --- the script for the next calls
  int32_t status = 0;
  HalTimedFrame receiveRecord{};
  int32_t openHandle = 0;
  uint32_t reportedCount = 0;
  std::vector<HalStreamFrame> streamRecords;

  // --- what the driver did
  int sendCalls = 0;
  uint32_t sentId = 0;
  HalFrame sentFrame{};
  int readCalls = 0;
  uint32_t readAsked = 0;
  std::vector<HAL_CANStreamHandle> closed;
  std::map<int32_t, uint32_t> hostCapacity;  // what the host was told at open
  std::string lastText;

  ScriptedHost() { current() = this; }
  ~ScriptedHost() { current() = nullptr; }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  void resetRecords() {
    sendCalls = readCalls = 0;
    closed.clear();
    lastText.clear();
  }

  // Moves the paused clock to `micros`: a step wraps past the clock's end,
  // so one step reaches any reading, earlier ones too.
  static void setClock(uint64_t micros) {
    HALSIM_StepTimingAsync(micros - HAL_GetMonotonicTime());
  }

  // Attaches the callbacks once for the whole run; they answer for whichever
  // ScriptedHost is current.
  static void attach() {
    HALSIM_PauseTiming();
    HALSIM_RegisterCanSendMessageCallback(
        [](const char*, void*, int32_t, uint32_t id, const HalFrame* frame, int32_t, int32_t* st) {
          EXPECT(frame != nullptr && st != nullptr);
          ScriptedHost& h = *current();
          ++h.sendCalls;
          h.sentId = id;
          h.sentFrame = *frame;
          *st = h.status;
        },
        nullptr);
    HALSIM_RegisterCanReceiveMessageCallback(
        [](const char*, void*, int32_t, uint32_t, HalTimedFrame* frame, int32_t* st) {
          EXPECT(frame != nullptr && st != nullptr);
          *frame = current()->receiveRecord;
          *st = current()->status;
        },
        nullptr);
    HALSIM_RegisterCanOpenStreamCallback(
        [](const char*, void*, int32_t* handle, int32_t, uint32_t, uint32_t, uint32_t maxMessages,
           int32_t* st) {
          ScriptedHost& h = *current();
          *st = h.status;
          if (h.status == 0) h.hostCapacity[h.openHandle] = maxMessages;
          *handle = h.openHandle;
        },
        nullptr);
    HALSIM_RegisterCanReadStreamCallback(
        [](const char*, void*, int32_t session, HalStreamFrame* out, uint32_t asked, uint32_t* read,
           int32_t* st) {
          ScriptedHost& h = *current();
          ++h.readCalls;
          h.readAsked = asked;
          EXPECT(out != nullptr);
          EXPECT(h.hostCapacity.count(session) != 0 && asked <= h.hostCapacity[session]);
          // Fill as much as asked (ASan catches a buffer smaller than that).
          const uint32_t filled =
              std::min<uint32_t>(asked, static_cast<uint32_t>(h.streamRecords.size()));
          for (uint32_t i = 0; i < filled; ++i) out[i] = h.streamRecords[i];
          *read = h.reportedCount;
          *st = h.status;
        },
        nullptr);
    HALSIM_RegisterCanCloseStreamCallback(
        [](const char*, void*, int32_t session) {
          current()->closed.push_back(session);
          current()->hostCapacity.erase(session);
        },
        nullptr);
    HALSIM_SetSendError([](HAL_Bool, int32_t, const HalString* details, const HalString* location,
                           const HalString* callStack, HAL_Bool) {
      checkText(location);
      checkText(callStack);
      return checkText(details);
    });
    HALSIM_SetSendConsoleLine([](const HalString* line) { return checkText(line); });
  }

 private:
  static ScriptedHost*& current() {
    static ScriptedHost* instance = nullptr;
    return instance;
  }

  static int32_t checkText(const HalString* text) {
    EXPECT(text != nullptr && text->str != nullptr && text->str[text->len] == '\0');
    current()->lastText.assign(text->str, text->len);
    return 0;
  }
};

// A simulation value the sim-value operations go through.
int32_t fuzzValue() {
  static const HalValue initial{{0}, /*type=*/8, 0};  // an int, 0
  static const int32_t value =
      HAL_CreateSimValue(HAL_CreateSimDevice("Fuzz[0]"), "value", 0, &initial);
  return value;
}

int32_t pickStatus(FuzzedDataProvider& in) {
  static constexpr int32_t kStatuses[] = {0, 0, 0, -44087, -1154, -1098, 44050, -1};
  return in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.PickValueInArray(kStatuses);
}

int32_t pickBus(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<int32_t>(-1, 2); }

uint32_t pickId(FuzzedDataProvider& in) {
  static constexpr uint32_t kIds[] = {0x0, 0x123, 0x7FF, 0x40000123, 0x80000000, 0xFFFFFFFF};
  return in.ConsumeBool() ? in.PickValueInArray(kIds) : in.ConsumeIntegral<uint32_t>();
}

int32_t pickHandle(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 4)
                          : in.ConsumeIntegral<int32_t>();
}

void fillBytes(FuzzedDataProvider& in, uint8_t* out, size_t size) {
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
}

class Session {
 public:
  explicit Session(FuzzedDataProvider& in) : in_(in) {}

  void run() {
    while (in_.remaining_bytes() > 0) {
      host_.resetRecords();
      switch (in_.ConsumeIntegralInRange(0, 9)) {
        case 0: send(); break;
        case 1: sendZeroed(); break;
        case 2:
        case 3:
        case 4: receive(); break;
        case 5: open(); break;
        case 6: read(); break;
        case 7: close(); break;
        case 8: diagnostics(); break;
        default: simValues(); break;
      }
    }
  }

 private:
  void send() {
    const int32_t bus = pickBus(in_);
    const uint32_t id = pickId(in_);
    const uint8_t length = in_.ConsumeIntegral<uint8_t>();
    const bool nullData = in_.ConsumeProbability<float>() < 0.1f;
    std::vector<uint8_t> data(length);
    fillBytes(in_, data.data(), data.size());
    host_.status = pickStatus(in_);
    int32_t status = 12345;
    driver_->canSendMessage(bus, id, nullData ? nullptr : data.data(), length, 0, &status);
    if (length > 64 || (nullData && length > 0)) {
      EXPECT(host_.sendCalls == 0 && status == HAL_ERR_ParameterOutOfRange);
      return;
    }
    // CAN FD has no remote frames: a remote frame of 9 to 64 bytes cannot go.
    if ((id & 0x40000000u) != 0 && length > 8) {
      EXPECT(host_.sendCalls == 0 && status == HAL_ERR_CANInvalidBuffer);
      return;
    }
    EXPECT(host_.sendCalls == 1 && status == host_.status && host_.sentId == id);
    EXPECT(host_.sentFrame.flags == (length > 8 ? HAL_CAN_FD_DATALENGTH : 0));
    EXPECT(host_.sentFrame.length == length);
    for (size_t i = 0; i < 64; ++i) {
      EXPECT(host_.sentFrame.data[i] == (i < length ? data[i] : 0));
    }
  }

  void sendZeroed() {
    const uint32_t id = pickId(in_);
    const uint8_t length = in_.ConsumeIntegral<uint8_t>();
    host_.status = 0;
    int32_t status = 12345;
    driver_->canSendZeroedFrame(0, id, length, 0, &status);
    if (length > 64) {
      EXPECT(host_.sendCalls == 0 && status == HAL_ERR_ParameterOutOfRange);
      return;
    }
    if (length > 8) {
      EXPECT(host_.sendCalls == 0 && status == HAL_ERR_CANInvalidBuffer);
      return;
    }
    EXPECT(host_.sendCalls == 1 && host_.sentId == (id | 0x40000000u));
    for (uint8_t b : host_.sentFrame.data) EXPECT(b == 0);
  }

  void receive() {
    const int slot = in_.ConsumeIntegralInRange(2, 4);
    const int32_t bus = pickBus(in_);
    const uint32_t id = pickId(in_);
    host_.status = pickStatus(in_);
    host_.receiveRecord = HalTimedFrame{};
    host_.receiveRecord.timestamp = in_.ConsumeIntegral<uint64_t>();
    host_.receiveRecord.frame.length = in_.ConsumeIntegral<uint8_t>();
    fillBytes(in_, host_.receiveRecord.frame.data, 64);
    const uint64_t now = in_.ConsumeBool()
                             ? host_.receiveRecord.timestamp + in_.ConsumeIntegral<uint16_t>()
                             : in_.ConsumeIntegral<uint64_t>();
    ScriptedHost::setClock(now);
    const uint32_t timeoutMs = in_.ConsumeIntegral<uint32_t>();
    const bool nullStamp = slot != 2 && in_.ConsumeBool();

    // Exactly 64 bytes on the heap: any longer copy is caught.
    std::vector<uint8_t> data(64, 0xEE);
    uint8_t length = 0xEE;
    uint64_t stamp = 0xEEEE;
    int32_t status = 12345;
    uint64_t* stampOut = nullStamp ? nullptr : &stamp;
    switch (slot) {
      case 2:
        driver_->canReceiveMessage(bus, &id, 0, data.data(), &length, stampOut, &status);
        break;
      case 3:
        driver_->canReceiveMessageWithTimeout(bus, &id, 0, data.data(), &length, stampOut, timeoutMs,
                                             &status);
        break;
      default: driver_->canReceiveNewMessage(bus, id, data.data(), &length, stampOut, &status);
    }

    // The model's answer. The host's record reaches the caller whatever its
    // status; a cache fallback then writes its own frame over the front of
    // the same outputs, so bytes past a shorter cached frame are the host's.
    const auto key = std::make_pair(bus, static_cast<int32_t>(id));
    Frame expected;
    expected.timestamp = host_.receiveRecord.timestamp;
    expected.length = std::min<uint8_t>(host_.receiveRecord.frame.length, 64);
    std::memcpy(expected.data.data(), host_.receiveRecord.frame.data, 64);
    std::array<uint8_t, 64> expectedBuffer;
    expectedBuffer.fill(0xEE);
    std::memcpy(expectedBuffer.data(), expected.data.data(), expected.length);
    // A record still of length 100 with the status left at 0 reads, to the
    // HAL, as a receive nobody answered.
    const int32_t hostStatus = host_.status == 0 && host_.receiveRecord.frame.length == 100
                                   ? HAL_ERR_CANMessageNotFound
                                   : host_.status;
    int32_t expectedStatus = hostStatus;
    if (hostStatus == 0) {
      // A frame replaces a cached one unless that is newer; a key beyond
      // the cap is not cached, and the first such key is warned of.
      const auto cached = model_.cache.find(key);
      if (cached != model_.cache.end()) {
        if (expected.timestamp >= cached->second.timestamp) cached->second = expected;
      } else if (model_.cache.size() < zynlib::MaxCachedKeys()) {
        model_.cache[key] = expected;
      } else {
        EXPECT(host_.lastText.empty() == model_.warnedFull);
        model_.warnedFull = true;
      }
    } else if (slot != 4 && model_.cache.count(key) != 0) {
      expected = model_.cache[key];
      std::memcpy(expectedBuffer.data(), expected.data.data(), expected.length);
      expectedStatus = 0;
    }
    if (slot == 3 && now - expected.timestamp > static_cast<uint64_t>(timeoutMs) * 1000u) {
      expectedStatus = HAL_ERR_CANReceiveTimeout;
    }

    EXPECT(status == expectedStatus);
    EXPECT(length == expected.length);
    // Exactly these bytes, and none past the longer of the two copies.
    EXPECT(std::memcmp(data.data(), expectedBuffer.data(), 64) == 0);
    if (!nullStamp) EXPECT(stamp == expected.timestamp);
  }

  void open() {
    static const uint32_t kSizes[] = {
        0, 1, 3, 64, zynlib::MaxStreamMessages(), zynlib::MaxStreamMessages() + 1, 0xFFFFFFFFu};
    const uint32_t maxMessages = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<uint32_t>(0, 300)
                                                   : in_.PickValueInArray(kSizes);
    host_.status = in_.ConsumeBool() ? 0 : pickStatus(in_);
    host_.openHandle = pickHandle(in_);
    int32_t status = 12345;
    // A huge buffer would take too long to touch; it is only ever allocated.
    const uint32_t handle = driver_->canOpenStreamSession(0, 0x100, 0x700, maxMessages, &status);
    if (host_.status != 0) {
      EXPECT(handle == static_cast<uint32_t>(host_.openHandle) && status == host_.status);
      EXPECT(host_.closed.empty());
      return;
    }
    if (maxMessages > zynlib::MaxStreamMessages()) {
      EXPECT(handle == 0 && status == HAL_ERR_NoAvailableResources);
      EXPECT(host_.closed.size() == 1 && host_.closed[0] == host_.openHandle);
      model_.sessions.erase(host_.openHandle);
      return;
    }
    EXPECT(handle == static_cast<uint32_t>(host_.openHandle) && status == 0);
    model_.sessions[host_.openHandle] = maxMessages;
  }

  void read() {
    const int32_t handle =
        in_.ConsumeBool() && !model_.sessions.empty()
            ? std::next(model_.sessions.begin(),
                        in_.ConsumeIntegralInRange<size_t>(0, model_.sessions.size() - 1))
                  ->first
            : pickHandle(in_);
    const uint32_t toRead = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<uint32_t>(0, 200)
                                              : in_.ConsumeIntegral<uint32_t>();
    const bool nullItems = in_.ConsumeProbability<float>() < 0.05f;
    host_.status = pickStatus(in_);
    host_.reportedCount = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<uint32_t>(0, 300)
                                            : in_.ConsumeIntegral<uint32_t>();
    host_.streamRecords.assign(in_.ConsumeIntegralInRange<size_t>(0, 300), HalStreamFrame{});
    for (HalStreamFrame& r : host_.streamRecords) {
      r.messageId = in_.ConsumeIntegral<uint32_t>();
      r.timed.timestamp = in_.ConsumeIntegral<uint64_t>();
      r.timed.frame.length = in_.ConsumeIntegral<uint8_t>();
      fillBytes(in_, r.timed.frame.data, 64);
    }

    // The caller's array holds every record the driver may write: as many as
    // it asks the host for. Beyond 4096 of them, the host reports no more
    // than 4096, so the array need not be larger.
    const auto known = model_.sessions.find(handle);
    const uint32_t mayWrite = known == model_.sessions.end() ? 0 : std::min(toRead, known->second);
    const size_t itemCount = std::min<uint32_t>(mayWrite, 4096);
    if (mayWrite > 4096) host_.reportedCount = std::min<uint32_t>(host_.reportedCount, 4096);
    std::vector<StreamItem> items(std::max<size_t>(itemCount, 1));
    std::memset(items.data(), 0xEE, items.size() * sizeof(StreamItem));
    uint32_t count = 0xEEEE;
    int32_t status = 12345;
    driver_->canReadStreamSession(static_cast<uint32_t>(handle), nullItems ? nullptr : items.data(),
                                 toRead, &count, &status);

    const auto session = model_.sessions.find(handle);
    if (session == model_.sessions.end()) {
      EXPECT(host_.readCalls == 0 && count == 0 && status == HAL_ERR_HandleError);
      return;
    }
    if (nullItems && toRead != 0) {
      EXPECT(host_.readCalls == 0 && count == 0 && status == HAL_ERR_ParameterOutOfRange);
      return;
    }
    const uint32_t asked = std::min(toRead, session->second);
    EXPECT(host_.readCalls == 1 && host_.readAsked == asked && status == host_.status);
    const uint32_t expectedCount = std::min(host_.reportedCount, asked);
    EXPECT(count == expectedCount);
    for (uint32_t i = 0; i < count; ++i) {
      // Records the host reported but did not fill hold what the buffer held
      // before: zeros or an earlier read's frames, never stray heap bytes.
      if (i >= host_.streamRecords.size()) {
        EXPECT(items[i].length <= 64);
        continue;
      }
      const HalStreamFrame& in = host_.streamRecords[i];
      const StreamItem& out = items[i];
      const uint8_t length = std::min<uint8_t>(in.timed.frame.length, 64);
      EXPECT(out.messageId == in.messageId && out.length == length);
      EXPECT(out.timestamp == static_cast<uint32_t>(in.timed.timestamp));
      EXPECT(std::memcmp(out.data, in.timed.frame.data, length) == 0);
      EXPECT(out.reserved2 == 0xEE && out.reserved1[0] == 0xEE && out.reserved3[2] == 0xEE);
      if (length < 64) EXPECT(out.data[length] == 0xEE);
    }
    for (size_t i = count; i < itemCount; ++i) {
      EXPECT(items[i].messageId == 0xEEEEEEEEu && items[i].reserved3[2] == 0xEE);
    }
  }

  void close() {
    const int32_t handle = pickHandle(in_);
    driver_->canCloseStreamSession(static_cast<uint32_t>(handle));
    EXPECT(host_.closed.size() == 1 && host_.closed[0] == handle);
    model_.sessions.erase(handle);
  }

  void diagnostics() {
    const std::string text = in_.ConsumeRandomLengthString(80);
    const char* details = in_.ConsumeBool() ? nullptr : text.c_str();
    const std::string expected = details != nullptr ? std::string(details) : std::string();
    switch (in_.ConsumeIntegralInRange(0, 4)) {
      case 0: driver_->sendError(in_.ConsumeIntegral<int32_t>(), details, in_.ConsumeBool()); break;
      case 1:
        driver_->sendWarning(in_.ConsumeIntegral<int32_t>(), details, in_.ConsumeBool());
        break;
      case 2: driver_->sendConsoleLine(details); break;
      case 3: {
        driver_->reportUsage(in_.ConsumeIntegral<int32_t>(), in_.ConsumeIntegral<int32_t>(),
                            in_.ConsumeIntegral<int32_t>());
        return;
      }
      default: {
        const int32_t code = in_.ConsumeIntegral<int32_t>();
        const int32_t result = driver_->translateStatus(code);
        EXPECT(result == (code == 0 ? 0 : code == -1154 ? 2 : code == -35007 ? 17 : 4));
        return;
      }
    }
    EXPECT(host_.lastText == expected);
  }

  void simValues() {
    DriverValue value;
    fillBytes(in_, reinterpret_cast<uint8_t*>(&value), sizeof value);
    const bool nullValue = in_.ConsumeProbability<float>() < 0.1f;
    auto known = [](int32_t t) { return t == 1 || t == 2 || t == 4 || t == 8 || t == 16; };
    const int32_t handle = fuzzValue();
    if (in_.ConsumeBool()) {
      HalValue before;
      std::memset(&before, 0xAB, sizeof before);
      HAL_SetSimValue(handle, &before);
      driver_->simSetValue(handle, nullValue ? nullptr : &value);
      HalValue stored{};
      HAL_GetSimValue(handle, &stored);
      if (nullValue) {
        EXPECT(std::memcmp(&stored, &before, sizeof stored) == 0);
      } else {
        EXPECT(stored.type == (known(value.type) ? value.type : 0));
        EXPECT(std::memcmp(stored.payload, value.payload, 8) == 0);
        EXPECT(stored.padding == 0);  // the host hands back the record it was given
      }
    } else {
      HalValue hostValue;
      fillBytes(in_, reinterpret_cast<uint8_t*>(&hostValue), sizeof hostValue);
      HAL_SetSimValue(handle, &hostValue);
      const DriverValue before = value;
      driver_->simGetValue(handle, nullValue ? nullptr : &value);
      if (!nullValue) {
        EXPECT(value.type == (known(hostValue.type) ? hostValue.type : 0));
        EXPECT(std::memcmp(value.payload, hostValue.payload, 8) == 0);
        EXPECT(std::memcmp(value.reserved, before.reserved, 4) == 0);
      }
    }
  }

  FuzzedDataProvider& in_;
  ScriptedHost host_;
  zynlib::OwnedDriver driver_ = zynlib::NewDriver();
  Model model_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Before anything touches the HAL, as on the framework.
  HAL_Initialize(500, 0);
  ScriptedHost::attach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session(in).run();
  return 0;
}
