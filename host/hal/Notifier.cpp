// Notifiers and the simulated clock's timing controls.
//
// A notifier is a signal object (wpi::util::WaitForObject waits on it) with
// at most one alarm. A due alarm signals it, unless the previous signal is
// still unacknowledged; arming or cancelling with `ack` acknowledges. While
// the clock runs, a timer thread fires alarms as they fall due. While it is
// paused, only HALSIM_StepTiming and HALSIM_StepTimingAsync move it, and
// they fire what falls due on the way, in time order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "HalApi.h"
#include "zynhost/Util.h"

namespace zynhost {
namespace {

// `now + delta`, held at the clock's end rather than wrapping around.
uint64_t later(uint64_t now, uint64_t delta) {
  return delta > UINT64_MAX - now ? UINT64_MAX : now + delta;
}

struct Notifier {
  bool armed = false;
  uint64_t due = 0;
  uint64_t interval = 0;   // 0: once
  bool signalled = false;  // fired, not yet acknowledged
};

class Notifiers {
 public:
  std::mutex mutex;
  std::condition_variable changed;  // wakes the timer thread and every stepper
  std::map<int32_t, Notifier> byHandle;

  Notifier* find(int32_t handle) {
    const auto it = byHandle.find(handle);
    return it != byHandle.end() ? &it->second : nullptr;
  }

  void acknowledge(int32_t handle, Notifier& n) {
    n.signalled = false;
    signal::Reset(handle);
  }

  uint64_t nextDue() const {
    uint64_t next = UINT64_MAX;
    for (const auto& [handle, n] : byHandle) {
      if (n.armed && n.due < next) next = n.due;
    }
    return next;
  }

  // Fires every alarm due at `now`; returns the notifiers it signalled. A
  // repeating alarm moves on to its first due time after `now`: missed
  // intervals are skipped, not fired late.
  std::vector<int32_t> fireDue(uint64_t now) {
    std::vector<int32_t> fired;
    for (auto& [handle, n] : byHandle) {
      if (!n.armed || n.due > now) continue;
      if (!n.signalled) {
        n.signalled = true;
        signal::Set(handle);
        fired.push_back(handle);
      }
      if (n.interval > 0) {
        n.due += ((now - n.due) / n.interval + 1) * n.interval;
      } else {
        n.armed = false;
      }
    }
    return fired;
  }

  // Whether each of `handles` is acknowledged or gone.
  bool acknowledged(const std::vector<int32_t>& handles) {
    for (int32_t handle : handles) {
      const Notifier* n = find(handle);
      if (n != nullptr && n->signalled) return false;
    }
    return true;
  }

  bool noneSignalled() const {
    for (const auto& [handle, n] : byHandle) {
      if (n.signalled) return false;
    }
    return true;
  }

  // Moves the clock `delta` on. In lockstep (HALSIM_StepTiming) the step
  // first waits until every signalled notifier is acknowledged; then a
  // paused clock stops at each alarm on the way, in time order, fires it and
  // waits until what it signalled is acknowledged or destroyed. Otherwise
  // (HALSIM_StepTimingAsync) the clock moves the whole delta at once and
  // what is due then fires. A running clock jumps, and the timer thread
  // fires what fell due.
  void step(uint64_t delta, bool lockstep) {
    std::unique_lock lock(mutex);
    if (lockstep) changed.wait(lock, [this] { return noneSignalled(); });
    const uint64_t now = clock::Now();
    const uint64_t target = later(now, delta);
    if (lockstep && clock::IsPaused()) {
      stepInLockstep(lock, target);
      return;
    }
    clock::Advance(target - now);
    if (clock::IsPaused()) fireDue(clock::Now());
    changed.notify_all();
  }

  // Changes the clock while no alarm is being fired, then wakes the timer
  // thread and every stepper to look at it again.
  void changeClock(void (*change)()) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }

  void startTimer() {
    if (timerStarted_) return;
    timerStarted_ = true;
    std::thread([this] { timerLoop(); }).detach();
  }

 private:
  void stepInLockstep(std::unique_lock<std::mutex>& lock, uint64_t target) {
    for (;;) {
      const uint64_t due = nextDue();
      if (due == UINT64_MAX || due > target) break;
      const uint64_t now = clock::Now();
      if (due > now) clock::Advance(due - now);
      const std::vector<int32_t> fired = fireDue(clock::Now());
      changed.notify_all();
      changed.wait(lock, [&] { return acknowledged(fired); });
    }
    const uint64_t now = clock::Now();
    if (target > now) clock::Advance(target - now);
  }

  // Fires alarms in real time while the clock runs.
  void timerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      const uint64_t due = nextDue();
      if (due == UINT64_MAX || clock::IsPaused()) {
        changed.wait(lock);
        continue;
      }
      const uint64_t now = clock::Now();
      if (now >= due) {
        fireDue(now);
        changed.notify_all();
        continue;
      }
      changed.wait_for(lock, std::chrono::microseconds(due - now));
    }
  }

  bool timerStarted_ = false;
};

Notifiers& notifiers() {
  // Never destroyed, so the detached timer thread never outlives it.
  static Notifiers* const instance = new Notifiers;
  return *instance;
}

}  // namespace
}  // namespace zynhost

using zynhost::notifiers;

extern "C" {

HAL_NotifierHandle HAL_CreateNotifier(int32_t* /*status*/) {
  // Manual reset: the signal stays set until the alarm is acknowledged.
  const int32_t handle = zynhost::signal::Create(/*manualReset=*/true);
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  n.byHandle.emplace(handle, zynhost::Notifier{});
  return handle;
}

void HAL_SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime, uint64_t intervalTime,
                          HAL_Bool absolute, HAL_Bool ack, int32_t* /*status*/) {
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  zynhost::Notifier* entry = n.find(notifier);
  if (entry == nullptr) return;
  if (ack) n.acknowledge(notifier, *entry);
  entry->due = absolute ? alarmTime : zynhost::later(HAL_GetMonotonicTime(), alarmTime);
  entry->interval = intervalTime;
  entry->armed = true;
  n.startTimer();
  n.changed.notify_all();
}

void HAL_CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack, int32_t* /*status*/) {
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  zynhost::Notifier* entry = n.find(notifier);
  if (entry == nullptr) return;
  if (ack) n.acknowledge(notifier, *entry);
  entry->armed = false;
  n.changed.notify_all();
}

void HAL_DestroyNotifier(HAL_NotifierHandle notifier) {
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  if (n.byHandle.erase(notifier) == 0) return;
  zynhost::signal::Destroy(notifier);
  n.changed.notify_all();
}

uint64_t HAL_GetMonotonicTime(void) { return zynhost::clock::Now(); }

void HALSIM_PauseTiming(void) { notifiers().changeClock(zynhost::clock::Pause); }

void HALSIM_ResumeTiming(void) { notifiers().changeClock(zynhost::clock::Resume); }

HAL_Bool HALSIM_IsTimingPaused(void) { return zynhost::clock::IsPaused() ? 1 : 0; }

void HALSIM_StepTiming(uint64_t delta) { notifiers().step(delta, /*lockstep=*/true); }

void HALSIM_StepTimingAsync(uint64_t delta) { notifiers().step(delta, /*lockstep=*/false); }

void HALSIM_RestartTiming(void) { notifiers().changeClock(zynhost::clock::Restart); }

uint64_t HALSIM_GetNextNotifierTimeout(void) {
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  return n.nextDue();
}

}  // extern "C"
