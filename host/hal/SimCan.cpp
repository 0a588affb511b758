/*
 * Simulates a CAN bus: frames sent by the program and frames injected from devices both pass
 * through publish. publish records sent frames and stores injected ones in a mailbox per bus and
 * message id that holds only the latest. It also queues each frame for every stream session whose
 * masked id matches, then hands it to every listener. receive reads a mailbox once, and sessions
 * buffer up to their limit and flag overruns. mutex_ guards the records, mailboxes and sessions,
 * and listenerMutex_ guards the listeners; publish releases the first before taking the second.
 */
#include "SimCan.h"

#include <algorithm>
#include <cstring>

#include "zynhost/Util.h"

namespace zynhost {

void SimCan::send(int32_t bus, uint32_t messageId, const HalFrame* frame, int32_t periodMs,
                  int32_t* status) {
  // A null frame is rejected with a status and nothing is recorded or published.
  if (frame == nullptr) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  BusFrame sent;
  sent.origin = BusFrame::Origin::kSent;
  sent.bus = bus;
  sent.messageId = messageId;
  sent.timestamp = clock::Now();
  sent.flags = frame->flags;
  sent.periodMs = periodMs;
  // The copied length is capped at 64 bytes: a larger claimed length is truncated, not rejected.
  sent.length = std::min<uint8_t>(frame->length, 64);
  std::memcpy(sent.data, frame->data, sent.length);
  *status = 0;
  publish(sent);
}

void SimCan::receive(int32_t bus, uint32_t messageId, HalTimedFrame* frame, int32_t* status) {
  std::lock_guard lock(mutex_);
  const auto it = mailboxes_.find({bus, messageId});
  // A mailbox yields its frame once. After a read `fresh` is false, so a second receive reports
  // not found until a new frame for that bus and id arrives.
  if (it == mailboxes_.end() || !it->second.fresh) {
    *status = HAL_ERR_CANMessageNotFound;
    return;
  }
  *frame = it->second.frame;
  it->second.fresh = false;
  *status = 0;
}

HAL_CANStreamHandle SimCan::openSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                        uint32_t maxMessages, int32_t* status) {
  std::lock_guard lock(mutex_);
  // Handles count up from nextSession_ and are not reused; reset leaves this counter as it is.
  const int32_t handle = nextSession_++;
  sessions_.emplace(handle, Session{bus, messageId, idMask, maxMessages, {}, false});
  *status = 0;
  return handle;
}

void SimCan::readSession(HAL_CANStreamHandle session, HalStreamFrame* messages,
                         uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  std::lock_guard lock(mutex_);
  *messagesRead = 0;
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) {
    *status = HAL_ERR_HandleError;
    return;
  }
  Session& s = it->second;
  // Reads the oldest frames first, at most messagesToRead. For example, 3 queued and 5 requested
  // reads 3. An overrun is reported once, then cleared.
  const size_t count = std::min<size_t>(messagesToRead, s.queue.size());
  for (size_t i = 0; i < count; ++i) {
    messages[i] = s.queue.front();
    s.queue.pop_front();
  }
  *messagesRead = static_cast<uint32_t>(count);
  *status = s.overrun ? HAL_ERR_CANSessionOverrun : 0;
  s.overrun = false;
}

void SimCan::closeSession(HAL_CANStreamHandle session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

void SimCan::inject(const BusFrame& frame) { publish(frame); }

void SimCan::publish(const BusFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    HalTimedFrame timed{};
    timed.timestamp = frame.timestamp;
    timed.frame.flags = frame.flags;
    timed.frame.length = frame.length;
    std::memcpy(timed.frame.data, frame.data, frame.length);

    if (frame.origin == BusFrame::Origin::kSent) {
      sent_.push_back(frame);
    } else {
      // A node does not receive its own frames: only devices fill mailboxes.
      mailboxes_.insert_or_assign(std::make_pair(frame.bus, frame.messageId),
                                  Mailbox{timed, true});
    }
    for (auto& [handle, s] : sessions_) {
      // A session takes a frame when the id bits set in its mask agree. For example, id 0x120 with
      // mask 0x7F0 accepts 0x123 (0x123 & 0x7F0 = 0x120) but not 0x133.
      if (s.bus != frame.bus || (frame.messageId & s.idMask) != (s.messageId & s.idMask)) continue;
      // A full queue keeps its older frames, drops the new one and marks the overrun; with
      // maxMessages 0, every matching frame overruns.
      if (s.queue.size() >= s.maxMessages) {
        s.overrun = true;
        continue;
      }
      HalStreamFrame record{};
      record.messageId = frame.messageId;
      record.timed = timed;
      s.queue.push_back(record);
    }
  }
  std::lock_guard lock(listenerMutex_);
  // A copy, so that a listener may add or remove listeners while it runs.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener(frame);
}

std::vector<BusFrame> SimCan::sentFrames() {
  std::lock_guard lock(mutex_);
  return sent_;
}

void SimCan::clearSentFrames() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<StreamSessionInfo> SimCan::sessions() {
  std::lock_guard lock(mutex_);
  std::vector<StreamSessionInfo> out;
  for (const auto& [handle, s] : sessions_) {
    out.push_back({handle, s.bus, s.messageId, s.idMask, s.maxMessages, s.queue.size(),
                   s.overrun});
  }
  return out;
}

int SimCan::addListener(std::function<void(const BusFrame&)> listener) {
  std::lock_guard lock(listenerMutex_);
  const int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void SimCan::removeListener(int id) {
  std::lock_guard lock(listenerMutex_);
  listeners_.erase(id);
}

// Listeners and the handle counters are left untouched.
void SimCan::reset() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  mailboxes_.clear();
  sessions_.clear();
}

}  // namespace zynhost
