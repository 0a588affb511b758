// zynsim/SimBus.h - a simulated CAN bus for the framework's desktop
// simulation.
//
// The bus attaches to the HAL through the framework's simulation callbacks
// (HALSIM_RegisterCan...Callback) alone, so it works on the host substitute
// and on the framework's own libwpiHal.so alike. It behaves as the robot's
// buses do:
//
//   - IDs carry the HAL's flag bits: bit 31 (HAL_CAN_IS_FRAME_11BIT) marks
//     an 11-bit frame, identifier in bits 0 to 10; without it the frame is
//     29-bit, identifier in bits 0 to 28. Bit 30 marks a remote frame.
//   - A frame of 9 to 64 bytes needs HAL_CAN_FD_DATALENGTH; without it the
//     send fails with -44086 and nothing goes out.
//   - Every call writes its status, 0 on success; a bus index out of range
//     gives -1028.
//   - A receive hands out the newest frame of a (bus, ID) once; after that it
//     reports -44087 with length 0 and timestamp 0.
//   - Stream sessions collect the frames whose (id & mask) equals
//     (messageId & mask), oldest first. When one is full, the oldest frame is
//     dropped and the next read reports 44050 once.
//   - Frames this process sends reach the simulated devices (listeners),
//     never this process's receives or stream sessions: a CAN node does not
//     hear itself.
//   - A send with a period above 0 repeats every period of simulated time
//     (a HAL notifier paces it, so HALSIM_StepTiming steps it too); a new
//     send for the same bus and ID replaces it, and period -1 stops it.
//
// Devices play their part through this class:
//
//   zynsim::SimBus bus;
//   zynsim::SimBus::ScopedListener device(bus, [&](const zynsim::BusFrame& f) {
//     if (f.origin == zynsim::BusFrame::Origin::kSent && f.messageId == 0x80000201)
//       bus.inject(f.bus, 0x80000181, {f.data[0]});   // answer with a status frame
//   });
//
// One bus at a time per process: its callbacks answer every CAN call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "HalApi.h"

namespace zynsim {

// `messageId` with its flag bits kept and the bits outside its identifier
// cleared, the form in which the bus keys and hands out frames:
//   0x80000201 -> 0x80000201,  0x8000F201 -> 0x80000201,  0xE0000201 -> 0x40000201
uint32_t NormalizeId(uint32_t messageId);

// One frame on the bus, as a device or a listener sees it.
struct BusFrame {
  enum class Origin { kSent, kInjected };
  Origin origin = Origin::kInjected;  // sent by this process, or by a device
  int32_t bus = 0;
  uint32_t messageId = 0;  // normalised, with the HAL's flag bits
  uint64_t timestamp = 0;  // wpi::util::Now microseconds
  int32_t flags = 0;       // HAL_CAN_FD_* bits
  int32_t periodMs = 0;    // as asked by the sender; 0 for injected frames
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

class SimBus {
 public:
  // The robot controller has five CAN buses, 0 to 4.
  static constexpr int32_t kDefaultBusCount = 5;

  // Registers the bus's CAN callbacks with the HAL.
  explicit SimBus(int32_t busCount = kDefaultBusCount);
  // Cancels them and stops repeating periodic frames.
  ~SimBus();
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  int32_t busCount() const { return busCount_; }

  // A device puts a frame on `bus`, stamped with the clock's reading (or
  // `timestamp`). More than 8 bytes make a CAN FD frame; more than 64 are
  // cut to 64. False for a bus out of range.
  bool inject(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
              int32_t flags = 0);
  bool inject(int32_t bus, uint32_t messageId, std::initializer_list<uint8_t> data,
              int32_t flags = 0);
  bool injectAt(uint64_t timestamp, int32_t bus, uint32_t messageId, const uint8_t* data,
                uint8_t length, int32_t flags = 0);

  // Frames this process sent (periodic repeats included), oldest first.
  std::vector<BusFrame> sentFrames() const;
  void clearSentFrames();

  // Calls `listener` for every frame on the bus, sent or injected, on the
  // thread that put it there and with no lock of the bus held, so that it
  // may inject frames itself. Returns an id for removeListener.
  int addListener(std::function<void(const BusFrame&)> listener);
  void removeListener(int id);

  class ScopedListener {
   public:
    ScopedListener(SimBus& bus, std::function<void(const BusFrame&)> listener)
        : bus_(bus), id_(bus.addListener(std::move(listener))) {}
    ~ScopedListener() { bus_.removeListener(id_); }
    ScopedListener(const ScopedListener&) = delete;
    ScopedListener& operator=(const ScopedListener&) = delete;

   private:
    SimBus& bus_;
    int id_;
  };

  std::vector<StreamSessionInfo> sessions() const;

 private:
  struct Mailbox {
    HalTimedFrame frame;
    bool fresh;
  };
  struct Session {
    int32_t bus;
    uint32_t messageId;
    uint32_t idMask;
    uint32_t maxMessages;
    std::deque<HalStreamFrame> queue;
    bool overrun = false;
  };
  struct Periodic {
    BusFrame frame;
    uint64_t periodMicros;
    uint64_t due;
  };
  using Key = std::pair<int32_t, uint32_t>;  // bus, normalised ID

  static void onSend(const char*, void* param, int32_t bus, uint32_t messageId,
                     const HalFrame* frame, int32_t periodMs, int32_t* status);
  static void onReceive(const char*, void* param, int32_t bus, uint32_t messageId,
                        HalTimedFrame* frame, int32_t* status);
  static void onOpen(const char*, void* param, int32_t* handle, int32_t bus, uint32_t messageId,
                     uint32_t idMask, uint32_t maxMessages, int32_t* status);
  static void onClose(const char*, void* param, int32_t handle);
  static void onRead(const char*, void* param, int32_t handle, HalStreamFrame* messages,
                     uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status);
  static void onStatus(const char*, void* param, int32_t bus, float* utilization, uint32_t* busOff,
                       uint32_t* txFull, uint32_t* receiveErrors, uint32_t* transmitErrors,
                       int32_t* status);

  bool validBus(int32_t bus) const { return bus >= 0 && bus < busCount_; }
  void send(int32_t bus, uint32_t messageId, const HalFrame& frame, int32_t periodMs,
            int32_t* status);
  // Records the frame where it belongs, then tells the listeners.
  void publish(const BusFrame& frame);
  void tellListeners(const BusFrame& frame);
  // Arms the pacing notifier for the earliest periodic frame (mutex_ held).
  void armLocked(bool acknowledge);
  void repeatPeriodicFrames();

  const int32_t busCount_;
  std::vector<int32_t> callbackUids_;

  mutable std::mutex mutex_;
  std::vector<BusFrame> sent_;
  std::map<Key, Mailbox> mailboxes_;
  std::map<int32_t, Session> sessions_;
  int32_t nextSession_ = 1;
  std::map<Key, Periodic> periodic_;
  HAL_NotifierHandle notifier_ = 0;
  std::thread pacer_;

  // Recursive: a listener may put a frame on the bus from inside its call.
  std::recursive_mutex listenerMutex_;
  std::map<int, std::function<void(const BusFrame&)>> listeners_;
  int nextListener_ = 1;
};

}  // namespace zynsim
