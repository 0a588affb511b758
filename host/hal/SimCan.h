// The simulated CAN buses: frames sent and injected, the per-ID mailboxes a
// receive reads from, and stream sessions.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "zynhost/SimHal.h"

namespace zynhost {

class SimCan {
 public:
  void send(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
            int32_t* status);
  // Hands out the newest frame for (bus, ID) once; then -44087 until a newer
  // one arrives.
  void receive(int32_t bus, uint32_t messageId, HalTimedFrame* frame, int32_t* status);

  HAL_CANStreamHandle openSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                  uint32_t maxMessages, int32_t* status);
  void readSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                   uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status);
  void closeSession(HAL_CANStreamHandle session);

  void inject(const BusFrame& frame);
  std::vector<BusFrame> sentFrames();
  void clearSentFrames();
  std::vector<StreamSessionInfo> sessions();
  int addListener(std::function<void(const BusFrame&)> listener);
  void removeListener(int id);
  void reset();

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

  // Records the frame, feeds mailboxes and sessions, then tells listeners.
  void publish(const BusFrame& frame);

  std::mutex mutex_;
  std::vector<BusFrame> sent_;
  std::map<std::pair<int32_t, uint32_t>, Mailbox> mailboxes_;
  std::map<int32_t, Session> sessions_;
  int32_t nextSession_ = 1;

  // Recursive: a listener may put a frame on the bus from inside its call.
  std::recursive_mutex listenerMutex_;
  std::map<int, std::function<void(const BusFrame&)>> listeners_;
  int nextListener_ = 1;
};

}  // namespace zynhost
