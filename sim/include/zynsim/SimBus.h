// zynsim/SimBus.h - a simulated CAN bus for the framework's desktop
// simulation, for zynsim and the tests: the devices on the robot's buses,
// answering the CAN calls that the driver (or any robot code) makes.
//
// The bus attaches to the HAL through the framework's simulation callbacks
// (HALSIM_RegisterCan...Callback) alone, so it works on the host substitute
// and on the framework's own libwpiHal.so alike. It behaves as the robot's
// buses do, with the frame rules of CanFrameRules.h:
//
//   - IDs carry the HAL's flag bits: bit 31 (HAL_CAN_IS_FRAME_11BIT) marks
//     an 11-bit frame, identifier in bits 0 to 10; without it the frame is
//     29-bit, identifier in bits 0 to 28. Bit 30 marks a remote frame. The
//     bus keys and hands out frames by canframe::Normalize(ID).
//   - A send the bus cannot carry (canframe::BusCanCarry) fails with -44086
//     and changes nothing: more than 64 bytes, more than 8 without
//     HAL_CAN_FD_DATALENGTH, or a remote frame that is CAN FD (by its flag
//     or by a length of 9 to 64), for CAN FD has no remote frames.
//   - Every call writes its status, 0 on success; a bus index out of range
//     gives -1028.
//   - A receive hands out the newest frame of a (bus, ID) once; after that it
//     reports -44087 with length 0 and timestamp 0.
//   - Stream sessions collect the frames whose (id & mask) equals
//     (messageId & mask), the session's own ID masked too, oldest first.
//     When one is full, the oldest frame is dropped and the next read
//     reports 44050 once.
//   - Frames this process sends reach the simulated devices (listeners),
//     never this process's receives or stream sessions: a CAN node does not
//     hear itself.
//   - A send with a period above 0 repeats every period of simulated time
//     (a HAL notifier paces it, on a thread of the bus, so HALSIM_StepTiming
//     steps it too); a new send for the same bus and ID replaces it, and
//     period -1 stops it.
//   - The bus keeps the newest kSentHistoryLength frames sent, and counts
//     all of them: its memory stays the same however long it runs.
//
// Devices play their part through this class:
//
//   HAL_Initialize(500, 0);
//   zynsim::SimBus bus;
//   zynsim::SimBus::ScopedListener device(bus, [&](const zynsim::BusFrame& f) {
//     if (f.origin == zynsim::BusFrame::Origin::kSent && f.messageId == 0x80000201)
//       bus.inject(f.bus, 0x80000181, {f.data[0]});   // answer with a status frame
//   });
//
// The program calls HAL_Initialize before it builds a bus: on the framework
// the HAL's callback registries and notifiers exist only after it. One bus at
// a time per process: its callbacks answer every CAN call. Destroy it once no
// other thread makes CAN calls or injects frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "HalApi.h"

namespace zynsim {

// One frame on the bus, as a device or a listener sees it.
struct BusFrame {
  enum class Origin { kSent, kInjected };
  Origin origin = Origin::kInjected;  // sent by this process, or by a device
  int32_t bus = 0;
  uint32_t messageId = 0;  // canframe::Normalize'd, with the HAL's flag bits
  uint64_t timestamp = 0;  // WPI_Now microseconds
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
  // How many of the frames sent the bus keeps for sentFrames(): the newest.
  static constexpr size_t kSentHistoryLength = 1024;

  // Registers the bus's CAN callbacks with the HAL (HAL_Initialize first).
  explicit SimBus(int32_t busCount = kDefaultBusCount);
  // Cancels them and stops repeating periodic frames.
  ~SimBus();
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  int32_t busCount() const { return busCount_; }

  // A device puts a frame on `bus`, stamped with the clock's reading (or
  // `timestamp`). More than 8 bytes make a CAN FD frame; more than 64 are
  // cut to 64. False, and nothing on the bus, for a bus out of range or a
  // frame the bus cannot carry (a remote frame that is CAN FD).
  bool inject(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
              int32_t flags = 0);
  bool inject(int32_t bus, uint32_t messageId, std::initializer_list<uint8_t> data,
              int32_t flags = 0);
  bool injectAt(uint64_t timestamp, int32_t bus, uint32_t messageId, const uint8_t* data,
                uint8_t length, int32_t flags = 0);

  // The newest frames this process sent (periodic repeats included), at most
  // kSentHistoryLength, oldest first.
  std::vector<BusFrame> sentFrames() const;
  // Every frame this process sent since the bus was built, including those
  // the history no longer holds or clearSentFrames removed.
  uint64_t sentCount() const;
  // Empties the history; sentCount() goes on counting.
  void clearSentFrames();

  // Calls `listener` for every frame put on the bus, sent or injected, on
  // the thread that put it there, once the bus has recorded it (an injected
  // frame is in the receive mailboxes and the stream sessions, a sent one in
  // the history). No lock of the bus is held during the call, so a listener
  // may inject or send frames, add or remove listeners, and wait for other
  // threads that do the same (the bus's pacer of periodic frames among
  // them). So frames put on the bus by two threads at once may reach a
  // listener in either order, and one listener may run on several threads
  // at once. A listener hears every frame put on the bus after addListener
  // returns.
  //
  // A frame this process sends reaches the listeners inside the HAL's send
  // call, and the HAL may hold a lock of its own there (the framework's
  // does): for such a frame a listener must not register or cancel HAL
  // callbacks, nor wait for another thread's HAL call. Nor may it throw
  // there, into the HAL's C caller; an exception from a listener called by
  // inject() comes out of inject().
  //
  // Returns an id for removeListener.
  int addListener(std::function<void(const BusFrame&)> listener);
  // Once removeListener returns, the listener is never called again, and
  // its calls on other threads have ended: removeListener waits for them
  // (so it must not be called from a thread such a call waits for).
  // A call running on the removing thread itself (the listener removing
  // itself, or one listener removing another from inside a nested call) is
  // not waited for, and goes on to its end; the listener, with all it
  // captured, is destroyed when the last of those calls returns, or at once
  // when none runs. An id that is not registered (removed already) does
  // nothing.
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

  // A registered listener. The lists that hold it share it, so that a call
  // in flight keeps it alive; `call` itself goes when it is removed (see
  // removeListener).
  struct Listener {
    Listener(int listenerId, std::function<void(const BusFrame&)> f)
        : id(listenerId), call(std::move(f)) {}
    const int id;
    std::function<void(const BusFrame&)> call;
    std::atomic<int> running{0};            // calls in flight, on every thread
    std::atomic<bool> removed{false};       // no call starts once set
    std::atomic<bool> releaseLater{false};  // the removing thread's last call releases `call`
    // A removal waits on these for the calls in flight to end. Not
    // std::atomic::wait: where there is no futex (Windows), GCC 12's
    // libstdc++ checks the value outside its lock and can miss the wake-up.
    std::mutex ended;
    std::condition_variable callEnded;
  };
  using ListenerList = std::vector<std::shared_ptr<Listener>>;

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
  void recordSentLocked(const BusFrame& frame);
  void tellListeners(const BusFrame& frame);
  static void call(Listener& listener, const BusFrame& frame);
  // Arms the pacing notifier for the earliest periodic frame (mutex_ held).
  void armLocked(bool acknowledge);
  void repeatPeriodicFrames();

  const int32_t busCount_;
  std::vector<int32_t> callbackUids_;

  mutable std::mutex mutex_;
  std::vector<BusFrame> history_;  // kSentHistoryLength slots, a ring
  size_t historyNext_ = 0;         // the slot the next frame sent goes to
  size_t historySize_ = 0;
  uint64_t sentCount_ = 0;
  std::map<Key, Mailbox> mailboxes_;
  std::map<int32_t, Session> sessions_;
  int32_t nextSession_ = 1;
  std::map<Key, Periodic> periodic_;
  HAL_NotifierHandle notifier_ = 0;
  std::thread pacer_;

  // Guards the list and the next id only; never held during a call. A
  // change publishes a new list, so a call in flight walks the one it took.
  std::mutex listenerMutex_;
  std::shared_ptr<const ListenerList> listeners_ = std::make_shared<const ListenerList>();
  int nextListener_ = 1;
};

}  // namespace zynsim
