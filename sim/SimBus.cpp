#include "zynsim/SimBus.h"

#include <algorithm>
#include <cstring>

#include "CanFrameRules.h"

namespace zynsim {
namespace {

// A listener call in flight on this thread, linked to the one it runs
// inside: a thread that removes a listener counts its own calls of it,
// which it must not wait for.
struct RunningCall {
  const void* listener;
  const RunningCall* outer;
};
thread_local const RunningCall* tInnermostCall = nullptr;

int callsOnThisThread(const void* listener) {
  int calls = 0;
  for (const RunningCall* c = tInnermostCall; c != nullptr; c = c->outer) {
    if (c->listener == listener) ++calls;
  }
  return calls;
}

HalTimedFrame timedFrameOf(const BusFrame& frame) {
  HalTimedFrame timed{};
  timed.timestamp = frame.timestamp;
  timed.frame.flags = frame.flags;
  timed.frame.length = frame.length;
  std::memcpy(timed.frame.data, frame.data, frame.length);
  return timed;
}

}  // namespace

SimBus::SimBus(int32_t busCount) : busCount_(busCount), history_(kSentHistoryLength) {
  callbackUids_ = {
      HALSIM_RegisterCanSendMessageCallback(&SimBus::onSend, this),
      HALSIM_RegisterCanReceiveMessageCallback(&SimBus::onReceive, this),
      HALSIM_RegisterCanOpenStreamCallback(&SimBus::onOpen, this),
      HALSIM_RegisterCanCloseStreamCallback(&SimBus::onClose, this),
      HALSIM_RegisterCanReadStreamCallback(&SimBus::onRead, this),
      HALSIM_RegisterCanGetCANStatusCallback(&SimBus::onStatus, this),
  };
}

SimBus::~SimBus() {
  HALSIM_CancelCanSendMessageCallback(callbackUids_[0]);
  HALSIM_CancelCanReceiveMessageCallback(callbackUids_[1]);
  HALSIM_CancelCanOpenStreamCallback(callbackUids_[2]);
  HALSIM_CancelCanCloseStreamCallback(callbackUids_[3]);
  HALSIM_CancelCanReadStreamCallback(callbackUids_[4]);
  HALSIM_CancelCanGetCANStatusCallback(callbackUids_[5]);
  HAL_NotifierHandle notifier = 0;
  {
    std::lock_guard lock(mutex_);
    notifier = notifier_;
  }
  if (notifier != 0) {
    HAL_DestroyNotifier(notifier);  // the pacer's wait returns false
    pacer_.join();
  }
}

// --- the device side

bool SimBus::inject(int32_t bus, uint32_t messageId, const uint8_t* data, uint8_t length,
                    int32_t flags) {
  return injectAt(WPI_Now(), bus, messageId, data, length, flags);
}

bool SimBus::inject(int32_t bus, uint32_t messageId, std::initializer_list<uint8_t> data,
                    int32_t flags) {
  const auto length = static_cast<uint8_t>(std::min<size_t>(data.size(), canframe::kMaxData));
  return inject(bus, messageId, data.begin(), length, flags);
}

bool SimBus::injectAt(uint64_t timestamp, int32_t bus, uint32_t messageId, const uint8_t* data,
                      uint8_t length, int32_t flags) {
  if (!validBus(bus)) return false;
  const uint8_t carried = canframe::ClampLength(length);
  const int32_t carriedFlags = flags | canframe::SendFlagsFor(carried);
  if (!canframe::BusCanCarry(messageId, carried, carriedFlags)) return false;
  BusFrame frame;
  frame.origin = BusFrame::Origin::kInjected;
  frame.bus = bus;
  frame.messageId = canframe::Normalize(messageId);
  frame.timestamp = timestamp;
  frame.length = carried;
  frame.flags = carriedFlags;
  if (data != nullptr) std::memcpy(frame.data, data, frame.length);
  publish(frame);
  return true;
}

std::vector<BusFrame> SimBus::sentFrames() const {
  std::lock_guard lock(mutex_);
  std::vector<BusFrame> frames;
  frames.reserve(historySize_);
  const size_t oldest = (historyNext_ + kSentHistoryLength - historySize_) % kSentHistoryLength;
  for (size_t i = 0; i < historySize_; ++i) {
    frames.push_back(history_[(oldest + i) % kSentHistoryLength]);
  }
  return frames;
}

uint64_t SimBus::sentCount() const {
  std::lock_guard lock(mutex_);
  return sentCount_;
}

void SimBus::clearSentFrames() {
  std::lock_guard lock(mutex_);
  historySize_ = 0;
}

void SimBus::recordSentLocked(const BusFrame& frame) {
  history_[historyNext_] = frame;
  historyNext_ = (historyNext_ + 1) % kSentHistoryLength;
  historySize_ = std::min(historySize_ + 1, kSentHistoryLength);
  ++sentCount_;
}

// --- listeners

int SimBus::addListener(std::function<void(const BusFrame&)> listener) {
  std::lock_guard lock(listenerMutex_);
  const int id = nextListener_++;
  auto list = std::make_shared<ListenerList>(*listeners_);
  list->push_back(std::make_shared<Listener>(id, std::move(listener)));
  listeners_ = std::move(list);
  return id;
}

void SimBus::removeListener(int id) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(listenerMutex_);
    auto list = std::make_shared<ListenerList>(*listeners_);
    const auto it =
        std::find_if(list->begin(), list->end(), [id](const auto& l) { return l->id == id; });
    if (it == list->end()) return;
    listener = *it;
    list->erase(it);
    listeners_ = std::move(list);
  }
  // Marked before its calls are counted; a call is counted before it checks
  // the mark (call()). So each call in flight is either counted here or
  // sees the mark and never starts.
  listener->removed.store(true);
  const int own = callsOnThisThread(listener.get());
  {
    std::unique_lock lock(listener->ended);
    listener->callEnded.wait(lock, [&] { return listener->running.load() <= own; });
  }
  // Only this thread's own calls can still run, and none can start.
  if (own == 0) {
    listener->call = nullptr;
  } else {
    listener->releaseLater.store(true);
  }
}

void SimBus::tellListeners(const BusFrame& frame) {
  std::shared_ptr<const ListenerList> listeners;
  {
    std::lock_guard lock(listenerMutex_);
    listeners = listeners_;
  }
  for (const auto& listener : *listeners) call(*listener, frame);
}

void SimBus::call(Listener& listener, const BusFrame& frame) {
  // Ends the call, also when the listener throws: this thread's chain of
  // calls and the count of calls in flight are put right, so that a
  // removal does not wait for a call that is over.
  struct InFlight {
    Listener& listener;
    RunningCall running{&listener, tInnermostCall};
    bool started = false;
    ~InFlight() {
      if (started) {
        tInnermostCall = running.outer;
        // Removed by this thread from inside this call (or a nested one):
        // the outermost of its calls here releases it. No other thread
        // runs it now.
        if (listener.releaseLater.load() && callsOnThisThread(&listener) == 0) {
          listener.releaseLater.store(false);
          listener.call = nullptr;
        }
      }
      listener.running.fetch_sub(1);
      // A removal sets the mark, then checks the count under the lock. A
      // call that does not see the mark ended before it was set, so the
      // removal's check sees this count; one that sees it wakes the
      // removal under the same lock, so the wake-up is never lost.
      if (listener.removed.load()) {
        { std::lock_guard lock(listener.ended); }
        listener.callEnded.notify_all();
      }
    }
  } inFlight{listener};
  listener.running.fetch_add(1);
  if (listener.removed.load()) return;
  tInnermostCall = &inFlight.running;
  inFlight.started = true;
  listener.call(frame);
}

std::vector<StreamSessionInfo> SimBus::sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<StreamSessionInfo> out;
  for (const auto& [handle, s] : sessions_) {
    out.push_back({handle, s.bus, s.messageId, s.idMask, s.maxMessages, s.queue.size(), s.overrun});
  }
  return out;
}

void SimBus::publish(const BusFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    if (frame.origin == BusFrame::Origin::kSent) {
      recordSentLocked(frame);
    } else {
      const HalTimedFrame timed = timedFrameOf(frame);
      mailboxes_.insert_or_assign(Key{frame.bus, frame.messageId}, Mailbox{timed, true});
      for (auto& [handle, s] : sessions_) {
        if (s.bus != frame.bus || (frame.messageId & s.idMask) != (s.messageId & s.idMask)) {
          continue;
        }
        if (s.queue.size() >= s.maxMessages) {
          s.queue.pop_front();
          s.overrun = true;
        }
        HalStreamFrame record{};
        record.messageId = frame.messageId;
        record.timed = timed;
        s.queue.push_back(record);
      }
    }
  }
  tellListeners(frame);
}

// --- the HAL side

void SimBus::onSend(const char*, void* param, int32_t bus, uint32_t messageId,
                    const HalFrame* frame, int32_t periodMs, int32_t* status) {
  auto& self = *static_cast<SimBus*>(param);
  if (!self.validBus(bus) || frame == nullptr) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  self.send(bus, messageId, *frame, periodMs, status);
}

void SimBus::send(int32_t bus, uint32_t messageId, const HalFrame& frame, int32_t periodMs,
                  int32_t* status) {
  if (!canframe::BusCanCarry(messageId, frame.length, frame.flags)) {
    *status = HAL_ERR_CANInvalidBuffer;  // and nothing changes
    return;
  }
  *status = 0;
  BusFrame sent;
  sent.origin = BusFrame::Origin::kSent;
  sent.bus = bus;
  sent.messageId = canframe::Normalize(messageId);
  sent.timestamp = WPI_Now();
  sent.flags = frame.flags;
  sent.periodMs = periodMs;
  sent.length = frame.length;
  std::memcpy(sent.data, frame.data, frame.length);

  const Key key{bus, sent.messageId};
  bool startPacer = false;
  {
    std::lock_guard lock(mutex_);
    // Any new send for the key replaces its repetition.
    const bool wasPeriodic = periodic_.erase(key) != 0;
    if (periodMs > 0) {
      const uint64_t period = static_cast<uint64_t>(periodMs) * 1000;
      periodic_.insert_or_assign(key, Periodic{sent, period, sent.timestamp + period});
      if (notifier_ == 0) {
        int32_t notifierStatus = 0;
        notifier_ = HAL_CreateNotifier(&notifierStatus);
        startPacer = true;
      }
    }
    if (periodMs > 0 || wasPeriodic) armLocked(/*acknowledge=*/false);
  }
  if (startPacer) pacer_ = std::thread([this] { repeatPeriodicFrames(); });
  // Period -1 only stops the repetition.
  if (periodMs >= 0) publish(sent);
}

void SimBus::armLocked(bool acknowledge) {
  if (notifier_ == 0) return;
  int32_t status = 0;
  if (periodic_.empty()) {
    HAL_CancelNotifierAlarm(notifier_, acknowledge, &status);
    return;
  }
  uint64_t next = UINT64_MAX;
  for (const auto& [key, p] : periodic_) next = std::min(next, p.due);
  HAL_SetNotifierAlarm(notifier_, next, 0, /*absolute=*/1, acknowledge, &status);
}

// The pacer thread: puts each periodic frame on the bus when it falls due,
// and only then acknowledges the alarm, so that a HALSIM_StepTiming returns
// after the devices have seen the frames of its step.
void SimBus::repeatPeriodicFrames() {
  HAL_NotifierHandle notifier = 0;
  {
    std::lock_guard lock(mutex_);
    notifier = notifier_;
  }
  while (WPI_WaitForObject(static_cast<WPI_Handle>(notifier)) != 0) {
    std::vector<BusFrame> due;
    {
      std::lock_guard lock(mutex_);
      const uint64_t now = WPI_Now();
      for (auto& [key, p] : periodic_) {
        if (p.due > now) continue;
        BusFrame repeat = p.frame;
        repeat.timestamp = now;
        due.push_back(repeat);
        // Missed periods are skipped, not sent late.
        p.due += ((now - p.due) / p.periodMicros + 1) * p.periodMicros;
      }
    }
    for (const BusFrame& frame : due) publish(frame);
    std::lock_guard lock(mutex_);
    armLocked(/*acknowledge=*/true);
  }
}

void SimBus::onReceive(const char*, void* param, int32_t bus, uint32_t messageId,
                       HalTimedFrame* frame, int32_t* status) {
  auto& self = *static_cast<SimBus*>(param);
  if (!self.validBus(bus)) {
    *frame = HalTimedFrame{};
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  std::lock_guard lock(self.mutex_);
  const auto it = self.mailboxes_.find(Key{bus, canframe::Normalize(messageId)});
  if (it == self.mailboxes_.end() || !it->second.fresh) {
    *frame = HalTimedFrame{};
    *status = HAL_ERR_CANMessageNotFound;
    return;
  }
  *frame = it->second.frame;
  it->second.fresh = false;
  *status = 0;
}

void SimBus::onOpen(const char*, void* param, int32_t* handle, int32_t bus, uint32_t messageId,
                    uint32_t idMask, uint32_t maxMessages, int32_t* status) {
  auto& self = *static_cast<SimBus*>(param);
  if (!self.validBus(bus) || maxMessages == 0) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  std::lock_guard lock(self.mutex_);
  *handle = self.nextSession_++;
  self.sessions_.emplace(*handle, Session{bus, messageId, idMask, maxMessages, {}, false});
  *status = 0;
}

void SimBus::onClose(const char*, void* param, int32_t handle) {
  auto& self = *static_cast<SimBus*>(param);
  std::lock_guard lock(self.mutex_);
  self.sessions_.erase(handle);
}

void SimBus::onRead(const char*, void* param, int32_t handle, HalStreamFrame* messages,
                    uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  auto& self = *static_cast<SimBus*>(param);
  if (messagesRead != nullptr) *messagesRead = 0;
  if (messages == nullptr || messagesRead == nullptr) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  std::lock_guard lock(self.mutex_);
  const auto it = self.sessions_.find(handle);
  if (it == self.sessions_.end()) {
    *status = HAL_ERR_HandleError;
    return;
  }
  Session& s = it->second;
  const size_t count = std::min<size_t>(messagesToRead, s.queue.size());
  for (size_t i = 0; i < count; ++i) {
    messages[i] = s.queue.front();
    s.queue.pop_front();
  }
  *messagesRead = static_cast<uint32_t>(count);
  *status = s.overrun ? HAL_ERR_CANSessionOverrun : 0;
  s.overrun = false;
}

void SimBus::onStatus(const char*, void* param, int32_t bus, float* utilization, uint32_t* busOff,
                      uint32_t* txFull, uint32_t* receiveErrors, uint32_t* transmitErrors,
                      int32_t* status) {
  auto& self = *static_cast<SimBus*>(param);
  if (!self.validBus(bus)) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  // A simulated bus never errs and is never busy.
  *utilization = 0;
  *busOff = *txFull = *receiveErrors = *transmitErrors = 0;
  *status = 0;
}

}  // namespace zynsim
