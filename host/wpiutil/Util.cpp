// The substitute for the framework's utility library: wpi::util::Now and
// wpi::util::WaitForObject, on a simulated clock and signal objects.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "zynhost/Util.h"

namespace zynhost {
namespace {

int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The clock is read on every timed receive, from any thread, so a read takes
// no lock: writers (rare) make the sequence counter odd while they change
// the clock, and a reader retries when one was inside. The fields are loaded
// with acquire, so the second look at the counter cannot happen before
// them.
struct Clock {
  std::mutex writeLock;
  std::atomic<uint32_t> sequence{0};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> pausedAt{0};
  std::atomic<int64_t> offset{-steadyMicros()};  // running: now = steady + offset

  uint64_t read() const {
    for (;;) {
      const uint32_t before = sequence.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      const bool isPaused = paused.load(std::memory_order_acquire);
      const uint64_t frozen = pausedAt.load(std::memory_order_acquire);
      const int64_t shift = offset.load(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before) {
        return isPaused ? frozen : static_cast<uint64_t>(steadyMicros() + shift);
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

// The clock starts at 0 when the library loads, like the framework's, which
// counts from the program's start.
[[maybe_unused]] const Clock& gStartsAtLoad = theClock();

struct Event {
  bool manualReset = false;
  bool signalled = false;
  bool destroyed = false;
};

// Signal objects behind one mutex; one condition variable wakes every waiter.
struct Signals {
  std::mutex mutex;
  std::condition_variable changed;
  int32_t nextHandle = 1;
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
    c.pausedAt.store(static_cast<uint64_t>(steadyMicros() + c.offset.load()));
    c.paused.store(true);
  });
}

void Resume() {
  Clock& c = theClock();
  c.write([&c] {
    if (!c.paused.load(std::memory_order_relaxed)) return;
    c.offset.store(static_cast<int64_t>(c.pausedAt.load()) - steadyMicros());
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
      c.offset.fetch_add(static_cast<int64_t>(delta));
    }
  });
}

void Restart() {
  Clock& c = theClock();
  c.write([&c] {
    c.pausedAt.store(0);
    c.offset.store(-steadyMicros());
  });
}

}  // namespace clock

namespace signal {

int32_t Create(bool manualReset) {
  Signals& s = signals();
  std::lock_guard lock(s.mutex);
  const int32_t handle = s.nextHandle++;
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset;
  s.events.emplace(handle, std::move(event));
  return handle;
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
  s.changed.wait(lock, [&] { return event->signalled || event->destroyed; });
  if (event->destroyed) return false;
  if (!event->manualReset) event->signalled = false;
  return true;
}

}  // namespace signal
}  // namespace zynhost

namespace wpi::util {
uint64_t Now() { return zynhost::clock::Now(); }
bool WaitForObject(int32_t handle) { return zynhost::signal::Wait(handle); }
}  // namespace wpi::util
