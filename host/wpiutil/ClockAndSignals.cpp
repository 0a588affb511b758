// The substitute for the framework's utility library: wpi::util::Now and
// wpi::util::WaitForObject, and their C forms WPI_Now and WPI_WaitForObject,
// on a simulated clock and signal objects.
//
// The framework's rules kept here:
//   - Before HAL_Initialize, wpi::util::Now() is wpiutil's own plain clock:
//     the steady clock in microseconds. HAL_Initialize makes it read the
//     HAL's simulated clock, which HAL_GetMonotonicTime reads from the
//     start.
//   - The HAL's clock is the steady clock in microseconds plus an offset
//     that starts at 0, so it is never 0 at start. Pausing freezes it;
//     resuming continues from the frozen value. Stepping moves the offset
//     (or the frozen value), wrapping as the framework's signed offset
//     wraps when a step would pass 2^63.
//   - wpi::util::WaitForObject on a notifier is auto-reset: one signal
//     wakes the first waiter only.
//   - Where the framework leaves waiters hanging on a notifier destroyed
//     during their wait, a defect, the substitute wakes every one of them
//     with false.
#include "zynhost/ClockAndSignals.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zynhost {
namespace {

uint64_t steadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The clock is read on every timed receive, from any thread, so a read takes
// no lock: writers (rare) make the sequence counter odd while they change
// the clock, and a reader retries when one was inside. The fields are loaded
// with acquire, so the second look at the counter cannot happen before
// them.
//
// The steady clock is read inside that window too. Read after it, a pause
// landing in between would freeze the clock below a value this reader then
// returns, and the reader's next read would go backwards.
//
// The offset and the frozen value are kept unsigned, so that stepping wraps
// (as the framework's signed offset wraps) without undefined behaviour.
struct Clock {
  std::mutex writeLock;
  std::atomic<uint32_t> sequence{0};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> pausedAt{0};
  std::atomic<uint64_t> offset{0};  // running: now = steady + offset

  uint64_t read() const {
    for (;;) {
      const uint32_t before = sequence.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      const bool isPaused = paused.load(std::memory_order_acquire);
      const uint64_t frozen = pausedAt.load(std::memory_order_acquire);
      const uint64_t shift = offset.load(std::memory_order_acquire);
      const uint64_t steady = isPaused ? 0 : steadyMicros();
      if (sequence.load(std::memory_order_acquire) == before) {
        return isPaused ? frozen : steady + shift;
      }
    }
  }

  // Runs `change`, whose stores release, with readers held off.
  template <typename Change>
  void write(Change change) {
    std::lock_guard lock(writeLock);
    sequence.fetch_add(1, std::memory_order_relaxed);
    change();
    sequence.fetch_add(1, std::memory_order_release);
  }
};

Clock& theClock() {
  // Never destroyed: the clock is read until the process ends.
  static Clock* const instance = new Clock;
  return *instance;
}

// Whether wpi::util::Now reads the HAL's clock (after HAL_Initialize).
std::atomic<bool> gFollowsHal{false};

// One signal object. Waiters queue by ticket; a signal goes to the waiter at
// the front.
struct Event {
  bool manualReset = false;
  bool signalled = false;
  bool destroyed = false;
  uint64_t nextTicket = 0;
  std::deque<uint64_t> waiting;
};

// Signal objects behind one mutex; one condition variable wakes every waiter.
struct Signals {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<int32_t, std::shared_ptr<Event>> events;
};

Signals& signals() {
  static Signals* const instance = new Signals;
  return *instance;
}

}  // namespace

namespace clock {

uint64_t Now() { return theClock().read(); }

void Pause() {
  Clock& c = theClock();
  c.write([&c] {
    if (c.paused.load(std::memory_order_relaxed)) return;
    c.pausedAt.store(steadyMicros() + c.offset.load());
    c.paused.store(true);
  });
}

void Resume() {
  Clock& c = theClock();
  c.write([&c] {
    if (!c.paused.load(std::memory_order_relaxed)) return;
    c.offset.store(c.pausedAt.load() - steadyMicros());
    c.paused.store(false);
  });
}

bool IsPaused() { return theClock().paused.load(std::memory_order_acquire); }

void Advance(uint64_t delta) {
  Clock& c = theClock();
  c.write([&c, delta] {
    if (c.paused.load(std::memory_order_relaxed)) {
      c.pausedAt.fetch_add(delta);
    } else {
      c.offset.fetch_add(delta);
    }
  });
}

void FollowHal() { gFollowsHal.store(true, std::memory_order_release); }

}  // namespace clock

namespace signal {

void Create(int32_t handle, bool manualReset) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset;
  s.events.insert_or_assign(handle, std::move(event));
}

void Set(int32_t handle) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it == s.events.end()) return;
  it->second->signalled = true;
  s.changed.notify_all();
}

void Reset(int32_t handle) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it != s.events.end()) it->second->signalled = false;
}

void Destroy(int32_t handle) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it == s.events.end()) return;
  it->second->destroyed = true;
  s.events.erase(it);
  s.changed.notify_all();
}

bool Wait(int32_t handle) {
  Signals& s = signals();
  std::unique_lock lock(s.mutex);
  const auto it = s.events.find(handle);
  if (it == s.events.end()) return false;
  const std::shared_ptr<Event> event = it->second;
  const uint64_t ticket = event->nextTicket++;
  event->waiting.push_back(ticket);
  s.changed.wait(lock, [&] {
    return event->destroyed || (event->signalled && event->waiting.front() == ticket);
  });
  if (event->destroyed) return false;
  event->waiting.pop_front();
  if (!event->manualReset) event->signalled = false;
  // A manual-reset object still set lets the next waiter through too.
  s.changed.notify_all();
  return true;
}

int Waiters(int32_t handle) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  return it == s.events.end() ? 0 : static_cast<int>(it->second->waiting.size());
}

bool IsSet(int32_t handle) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  const auto it = s.events.find(handle);
  return it != s.events.end() && it->second->signalled;
}

}  // namespace signal
}  // namespace zynhost

namespace wpi::util {
uint64_t Now() {
  if (zynhost::gFollowsHal.load(std::memory_order_acquire)) return zynhost::clock::Now();
  return zynhost::steadyMicros();
}
bool WaitForObject(int32_t handle) { return zynhost::signal::Wait(handle); }
}  // namespace wpi::util

// The C forms, exported next to the C++ ones as the framework's wpiutil
// does: the same clock, the same wait.
extern "C" uint64_t WPI_Now(void) { return wpi::util::Now(); }
extern "C" int WPI_WaitForObject(WPI_Handle handle) {
  return zynhost::signal::Wait(static_cast<int32_t>(handle)) ? 1 : 0;
}
