// The substitute for the framework's utility library: wpi::util::Now and
// wpi::util::WaitForObject, built on a simulated clock, signal objects and
// alarms that a background timer thread (or a clock step) fires.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "zynhost/Util.h"

namespace zynhost {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Event {
  bool manualReset = false;
  bool signalled = false;
  bool destroyed = false;
  int waiters = 0;
};

struct Alarm {
  uint64_t due;
  uint64_t interval;
};

// All state sits behind one mutex; one condition variable wakes waiters and
// the timer thread alike. The state is never destroyed, so the detached timer
// thread can never outlive it.
struct State {
  std::mutex mutex;
  std::condition_variable changed;

  bool paused = false;
  bool fastForward = false;
  uint64_t base = 0;  // the clock's reading at `anchor`
  SteadyClock::time_point anchor = SteadyClock::now();

  int32_t nextHandle = 1;
  std::unordered_map<int32_t, std::shared_ptr<Event>> events;
  std::map<int32_t, Alarm> alarms;
  bool timerStarted = false;

  uint64_t nowLocked() const {
    if (paused) return base;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        SteadyClock::now() - anchor);
    return base + static_cast<uint64_t>(elapsed.count());
  }

  std::map<int32_t, Alarm>::iterator earliestAlarm() {
    return std::min_element(alarms.begin(), alarms.end(), [](const auto& a, const auto& b) {
      return a.second.due < b.second.due;
    });
  }

  void signalLocked(int32_t handle) {
    const auto it = events.find(handle);
    if (it != events.end()) it->second->signalled = true;
  }

  // Fires one alarm and re-arms it when periodic.
  void fireLocked(std::map<int32_t, Alarm>::iterator alarm) {
    signalLocked(alarm->first);
    if (alarm->second.interval == 0) {
      alarms.erase(alarm);
    } else {
      alarm->second.due += alarm->second.interval;
    }
    changed.notify_all();
  }

  void timerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (alarms.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto next = earliestAlarm();
      if (paused) {
        if (!fastForward) {
          changed.wait(lock);
          continue;
        }
        base = std::max(base, next->second.due);
      }
      const uint64_t now = nowLocked();
      if (now >= next->second.due) {
        fireLocked(next);
        continue;
      }
      changed.wait_for(lock, std::chrono::microseconds(next->second.due - now));
    }
  }
};

State& state() {
  static State* const instance = new State;
  return *instance;
}

class SimUtil final : public UtilBackend {
 public:
  uint64_t Now() override { return clock::Now(); }
  bool WaitForObject(int32_t handle) override { return signal::Wait(handle); }
};

std::atomic<UtilBackend*> gInstalled{nullptr};

UtilBackend& current() {
  UtilBackend* installed = gInstalled.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SimulatedUtil();
}

}  // namespace

UtilBackend& SimulatedUtil() {
  static SimUtil instance;
  return instance;
}

ScopedUtilBackend::ScopedUtilBackend(UtilBackend& backend)
    : previous_(gInstalled.exchange(&backend, std::memory_order_acq_rel)) {}

ScopedUtilBackend::~ScopedUtilBackend() { gInstalled.store(previous_, std::memory_order_release); }

namespace clock {

uint64_t Now() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.nowLocked();
}

void Pause() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.base = s.nowLocked();
  s.paused = true;
  s.changed.notify_all();
}

void Resume() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.anchor = SteadyClock::now();
  s.paused = false;
  s.changed.notify_all();
}

bool IsPaused() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.paused;
}

void Set(uint64_t micros) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.base = micros;
  s.anchor = SteadyClock::now();
  s.changed.notify_all();
}

void Step(uint64_t micros) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.paused) return;
  const uint64_t target = s.base + micros;
  for (;;) {
    const auto next = s.earliestAlarm();
    if (next == s.alarms.end() || next->second.due > target) break;
    s.base = std::max(s.base, next->second.due);
    s.fireLocked(next);
  }
  s.base = target;
  s.changed.notify_all();
}

void SetFastForward(bool enabled) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.fastForward = enabled;
  s.changed.notify_all();
}

void Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.paused = false;
  s.fastForward = false;
  s.base = 0;
  s.anchor = SteadyClock::now();
  s.changed.notify_all();
}

}  // namespace clock

namespace signal {

int32_t Create(bool manualReset) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const int32_t handle = s.nextHandle++;
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset;
  s.events.emplace(handle, std::move(event));
  return handle;
}

void Set(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.signalLocked(handle);
  s.changed.notify_all();
}

void Reset(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it != s.events.end()) it->second->signalled = false;
}

void Destroy(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it == s.events.end()) return;
  it->second->destroyed = true;
  s.events.erase(it);
  s.alarms.erase(handle);
  s.changed.notify_all();
}

bool IsSignalled(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  return it != s.events.end() && it->second->signalled;
}

namespace {
// Waits on the object until it is signalled or destroyed, or until
// `waitStep` gives up (nullopt).
template <typename WaitStep>
std::optional<bool> waitOn(int32_t handle, WaitStep waitStep) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it == s.events.end()) return false;
  const std::shared_ptr<Event> event = it->second;
  ++event->waiters;
  s.changed.notify_all();
  const bool ready = waitStep(lock, [&] { return event->signalled || event->destroyed; });
  --event->waiters;
  if (!ready) return std::nullopt;
  if (event->destroyed) return false;
  if (!event->manualReset) event->signalled = false;
  return true;
}
}  // namespace

bool Wait(int32_t handle) {
  return *waitOn(handle, [](std::unique_lock<std::mutex>& lock, auto ready) {
    state().changed.wait(lock, ready);
    return true;
  });
}

std::optional<bool> WaitFor(int32_t handle, uint64_t realMicros) {
  return waitOn(handle, [realMicros](std::unique_lock<std::mutex>& lock, auto ready) {
    return state().changed.wait_for(lock, std::chrono::microseconds(realMicros), ready);
  });
}

int Waiters(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  return it != s.events.end() ? it->second->waiters : 0;
}

void SetAlarm(int32_t handle, uint64_t dueMicros, uint64_t intervalMicros) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.alarms.insert_or_assign(handle, Alarm{dueMicros, intervalMicros});
  if (!s.timerStarted) {
    s.timerStarted = true;
    std::thread([&s] { s.timerLoop(); }).detach();
  }
  s.changed.notify_all();
}

void CancelAlarm(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.alarms.erase(handle);
  s.changed.notify_all();
}

std::optional<uint64_t> AlarmDue(int32_t handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.alarms.find(handle);
  if (it == s.alarms.end()) return std::nullopt;
  return it->second.due;
}

}  // namespace signal
}  // namespace zynhost

namespace wpi::util {
uint64_t Now() { return zynhost::current().Now(); }
bool WaitForObject(int32_t handle) { return zynhost::current().WaitForObject(handle); }
}  // namespace wpi::util
