// Notifiers and the simulated clock's timing controls.
//
// A notifier is a signal object (wpi::util::WaitForObject waits on it) with
// at most one alarm. A due alarm signals it, unless the previous signal is
// still unacknowledged; arming or cancelling with `ack` acknowledges. While
// the clock runs, a timer thread fires alarms as they fall due. Whether it
// runs or not, HALSIM_StepTiming and HALSIM_StepTimingAsync fire what falls
// due on their way.
//
// The framework's rules kept here:
//   - The clock (zynhost/ClockAndSignals.h): HAL_GetMonotonicTime reads the steady
//     clock in microseconds plus an offset, never 0 at start. Pausing
//     freezes it and resuming continues from the frozen value.
//     HALSIM_RestartTiming changes neither the clock nor the pause state.
//     HALSIM_StepTimingAsync with a delta that would pass 2^63 wraps the
//     signed offset.
//   - HALSIM_StepTiming first waits until every notifier already signalled
//     is acknowledged. HALSIM_StepTiming(0) does only that and fires
//     nothing. Otherwise it moves the clock in steps, paused or running,
//     each up to the next due alarm: it fires what is due and waits until
//     each notifier it signalled is acknowledged or destroyed. It stops
//     early, without moving the rest of its delta, when meanwhile an owner
//     re-armed a notifier at or before the current time.
//   - HALSIM_StepTimingAsync moves the whole delta at once and fires what is
//     due then, before it returns.
//   - An alarm armed at or before the current time fires at once. A relative
//     alarm whose sum overflows wraps, and so fires at once.
//   - A notifier handle is (3 << 24) | (version << 16) | index. Indices are
//     reused, the lowest free first, and the version (8 bits) changes on
//     each reuse. At most 32767 notifiers exist at once: creating one more
//     fails with HAL_HANDLE_ERROR (-1098) and handle 0.
//   - wpi::util::WaitForObject on a notifier is auto-reset: one signal wakes
//     the first waiter only. Destroying a notifier wakes every waiter with
//     false (the framework leaves them hanging, a defect not copied).
//   - Every call but HAL_GetMonotonicTime needs an initialised HAL;
//     HAL_CreateNotifier initialises it itself.
//
// The substitute's own choice: the timer thread sleeps at most an hour at a
// time, so an alarm centuries away neither spins nor overflows the wait; it
// sleeps until the alarm is re-armed or cancelled, or the clock changes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "HalApi.h"
#include "HalState.h"
#include "zynhost/ClockAndSignals.h"

namespace zynhost {
namespace {

constexpr uint32_t kNotifierType = 3;
constexpr size_t kMaxNotifiers = 32767;
constexpr uint64_t kLongestSleepMicros = 3'600'000'000;  // an hour

struct Notifier {
  bool inUse = false;
  uint8_t version = 0;
  bool armed = false;
  uint64_t due = 0;
  uint64_t interval = 0;          // 0: once
  bool signalled = false;         // fired, not yet acknowledged
  uint64_t acknowledgements = 0;  // counts acks, so a step sees one happen
};

int32_t handleOf(size_t index, uint8_t version) {
  return static_cast<int32_t>((kNotifierType << 24) | (uint32_t{version} << 16) |
                              static_cast<uint32_t>(index));
}

class Notifiers {
 public:
  std::mutex mutex;
  std::condition_variable changed;  // wakes the timer thread and every stepper

  // The notifier of a live handle, or null.
  Notifier* find(int32_t handle) {
    const auto bits = static_cast<uint32_t>(handle);
    if ((bits >> 24) != kNotifierType) return nullptr;
    const size_t index = bits & 0xFFFF;
    if (index >= slots_.size()) return nullptr;
    Notifier& n = slots_[index];
    if (!n.inUse || n.version != ((bits >> 16) & 0xFF)) return nullptr;
    return &n;
  }

  // A new notifier's handle, or 0 when none is left.
  int32_t create() {
    size_t index = slots_.size();
    if (!free_.empty()) {
      index = *free_.begin();
      free_.erase(free_.begin());
    } else if (slots_.size() < kMaxNotifiers) {
      slots_.emplace_back();
    } else {
      return 0;
    }
    Notifier& n = slots_[index];
    const uint8_t version = n.version;
    n = Notifier{};
    n.inUse = true;
    n.version = version;
    return handleOf(index, version);
  }

  void destroy(int32_t handle, Notifier& n) {
    const size_t index = static_cast<uint32_t>(handle) & 0xFFFF;
    const auto version = static_cast<uint8_t>(n.version + 1);
    n = Notifier{};
    n.version = version;
    free_.insert(index);
  }

  void acknowledge(int32_t handle, Notifier& n) {
    n.signalled = false;
    ++n.acknowledgements;
    signal::Reset(handle);
  }

  // Arms `n`; an alarm at or before now fires at once.
  void arm(int32_t handle, Notifier& n, uint64_t due, uint64_t interval) {
    n.due = due;
    n.interval = interval;
    n.armed = true;
    const uint64_t now = clock::Now();
    if (due <= now) {
      ++armedAtOrBeforeNow_;
      fire(handle, n, now);
    }
  }

  // The due time of the earliest armed alarm.
  std::optional<uint64_t> nextDue() const {
    std::optional<uint64_t> next;
    for (const Notifier& n : slots_) {
      if (n.inUse && n.armed && (!next || n.due < *next)) next = n.due;
    }
    return next;
  }

  // Fires every alarm due at `now`; returns the notifiers it signalled, each
  // with its count of acknowledgements then.
  std::vector<std::pair<int32_t, uint64_t>> fireDue(uint64_t now) {
    std::vector<std::pair<int32_t, uint64_t>> fired;
    for (size_t index = 0; index < slots_.size(); ++index) {
      Notifier& n = slots_[index];
      if (!n.inUse || !n.armed || n.due > now) continue;
      const int32_t handle = handleOf(index, n.version);
      if (fire(handle, n, now)) fired.emplace_back(handle, n.acknowledgements);
    }
    return fired;
  }

  // Whether each of `fired` was acknowledged since, or destroyed.
  bool acknowledged(const std::vector<std::pair<int32_t, uint64_t>>& fired) {
    for (const auto& [handle, acknowledgements] : fired) {
      const Notifier* n = find(handle);
      if (n != nullptr && n->acknowledgements == acknowledgements) return false;
    }
    return true;
  }

  bool noneSignalled() const {
    return std::none_of(slots_.begin(), slots_.end(),
                        [](const Notifier& n) { return n.inUse && n.signalled; });
  }

  // HALSIM_StepTiming.
  void stepInLockstep(uint64_t delta) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return noneSignalled(); });
    uint64_t remaining = delta;
    while (remaining > 0) {
      const uint64_t now = clock::Now();
      const std::optional<uint64_t> due = nextDue();
      // Due at or before now happens only while the clock runs: the timer
      // thread has not got to it yet. It fires without a step.
      const uint64_t step = !due         ? remaining
                            : *due > now ? std::min(remaining, *due - now)
                                         : uint64_t{0};
      clock::Advance(step);
      remaining -= step;
      const auto fired = fireDue(clock::Now());
      changed.notify_all();
      const uint64_t armedEarlyBefore = armedAtOrBeforeNow_;
      changed.wait(lock, [&] { return acknowledged(fired); });
      if (armedAtOrBeforeNow_ != armedEarlyBefore) return;
    }
  }

  // HALSIM_StepTimingAsync.
  void stepAtOnce(uint64_t delta) {
    std::lock_guard lock(mutex);
    clock::Advance(delta);
    fireDue(clock::Now());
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
  // Signals `n` unless its last signal is unacknowledged, and moves its
  // alarm on: a repeating alarm to its first due time after `now` (missed
  // intervals are skipped, not fired late), a one-shot one off. Whether it
  // signalled.
  bool fire(int32_t handle, Notifier& n, uint64_t now) {
    const bool signals = !n.signalled;
    if (signals) {
      n.signalled = true;
      signal::Set(handle);
    }
    if (n.interval > 0) {
      n.due += ((now - n.due) / n.interval + 1) * n.interval;
      if (n.due <= now) n.armed = false;  // wrapped past the clock's end
    } else {
      n.armed = false;
    }
    return signals;
  }

  // Fires alarms in real time while the clock runs.
  void timerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      const std::optional<uint64_t> due = nextDue();
      if (!due || clock::IsPaused()) {
        changed.wait(lock);
        continue;
      }
      const uint64_t now = clock::Now();
      if (now >= *due) {
        fireDue(now);
        changed.notify_all();
        continue;
      }
      changed.wait_for(lock, std::chrono::microseconds(std::min(*due - now, kLongestSleepMicros)));
    }
  }

  std::vector<Notifier> slots_;
  std::set<size_t> free_;  // the lowest is reused first
  uint64_t armedAtOrBeforeNow_ = 0;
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

HAL_NotifierHandle HAL_CreateNotifier(int32_t* status) {
  zynhost::EnsureInitialized();
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  const int32_t handle = n.create();
  if (handle == 0) {
    *status = HAL_ERR_HandleError;
    return 0;
  }
  zynhost::signal::Create(handle, /*manualReset=*/false);
  return handle;
}

void HAL_SetNotifierAlarm(HAL_NotifierHandle notifier, uint64_t alarmTime, uint64_t intervalTime,
                          HAL_Bool absolute, HAL_Bool ack, int32_t* /*status*/) {
  ZYNHOST_REQUIRE_INITIALIZED();
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  zynhost::Notifier* entry = n.find(notifier);
  if (entry == nullptr) return;
  if (ack) n.acknowledge(notifier, *entry);
  // Relative: wraps past the clock's end, and so fires at once.
  const uint64_t due = absolute ? alarmTime : zynhost::clock::Now() + alarmTime;
  n.arm(notifier, *entry, due, intervalTime);
  n.startTimer();
  n.changed.notify_all();
}

void HAL_CancelNotifierAlarm(HAL_NotifierHandle notifier, HAL_Bool ack, int32_t* /*status*/) {
  ZYNHOST_REQUIRE_INITIALIZED();
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  zynhost::Notifier* entry = n.find(notifier);
  if (entry == nullptr) return;
  if (ack) n.acknowledge(notifier, *entry);
  entry->armed = false;
  n.changed.notify_all();
}

void HAL_DestroyNotifier(HAL_NotifierHandle notifier) {
  ZYNHOST_REQUIRE_INITIALIZED();
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  zynhost::Notifier* entry = n.find(notifier);
  if (entry == nullptr) return;
  n.destroy(notifier, *entry);
  zynhost::signal::Destroy(notifier);
  n.changed.notify_all();
}

uint64_t HAL_GetMonotonicTime(void) { return zynhost::clock::Now(); }

void HALSIM_PauseTiming(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  notifiers().changeClock(zynhost::clock::Pause);
}

void HALSIM_ResumeTiming(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  notifiers().changeClock(zynhost::clock::Resume);
}

HAL_Bool HALSIM_IsTimingPaused(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  return zynhost::clock::IsPaused() ? 1 : 0;
}

void HALSIM_StepTiming(uint64_t delta) {
  ZYNHOST_REQUIRE_INITIALIZED();
  notifiers().stepInLockstep(delta);
}

void HALSIM_StepTimingAsync(uint64_t delta) {
  ZYNHOST_REQUIRE_INITIALIZED();
  notifiers().stepAtOnce(delta);
}

// Changes neither the clock nor the pause state, as on the framework.
void HALSIM_RestartTiming(void) { ZYNHOST_REQUIRE_INITIALIZED(); }

uint64_t HALSIM_GetNextNotifierTimeout(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  zynhost::Notifiers& n = notifiers();
  std::lock_guard lock(n.mutex);
  return n.nextDue().value_or(UINT64_MAX);
}

}  // extern "C"
