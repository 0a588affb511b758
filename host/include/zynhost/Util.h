// zynhost/Util.h - control API of the substitute for the framework's utility
// library (libwpiutil.so): the simulated clock, signal objects and alarms.
//
// The clock runs in real time from the start. Tests and programs can pause
// it and then set or step it; stepping fires every alarm that falls due, in
// time order, so a simulation runs deterministically and without waiting.
//
//   zynhost::clock::Pause();
//   zynhost::clock::Set(1'000'000);       // Now() == 1 s
//   zynhost::clock::Step(20'000);         // fires alarms due up to 1.02 s
#pragma once

#include <cstdint>
#include <optional>

#include "HalApi.h"

namespace zynhost {

// What wpi::util::Now and wpi::util::WaitForObject forward to. The default
// is the simulated clock and signal objects below; a test may install its
// own (a GoogleMock, say) for as long as a ScopedUtilBackend lives.
class UtilBackend {
 public:
  virtual ~UtilBackend() = default;
  virtual uint64_t Now() = 0;
  virtual bool WaitForObject(int32_t handle) = 0;
};

UtilBackend& SimulatedUtil();

class ScopedUtilBackend {
 public:
  explicit ScopedUtilBackend(UtilBackend& backend);
  ~ScopedUtilBackend();
  ScopedUtilBackend(const ScopedUtilBackend&) = delete;
  ScopedUtilBackend& operator=(const ScopedUtilBackend&) = delete;

 private:
  UtilBackend* previous_;
};

namespace clock {
// Microseconds on the simulated clock (what the default backend's Now gives).
uint64_t Now();
// Freezes the clock at its current reading.
void Pause();
// Lets the clock run on in real time from its current reading.
void Resume();
bool IsPaused();
// Moves the clock to `micros` (forwards or backwards) without firing alarms.
void Set(uint64_t micros);
// Paused clock only: advances by `micros`, firing every alarm that falls due
// on the way in time order, the clock reading each alarm's due time as it
// fires. Running clock: does nothing.
void Step(uint64_t micros);
// Paused clock only: whenever an alarm is armed and nothing else is due, the
// clock jumps straight to it. Lets a program paced by notifiers run as fast
// as the machine allows, in simulated time.
void SetFastForward(bool enabled);
// Puts the clock back to its start: running, in real time, no fast-forward.
void Reset();
}  // namespace clock

namespace signal {
// Creates a signal object. An auto-reset object is unsignalled again once a
// wait has returned for it; a manual-reset one stays set until Reset.
int32_t Create(bool manualReset = false);
void Set(int32_t handle);
void Reset(int32_t handle);
// Destroys the object; every thread waiting on it returns false.
void Destroy(int32_t handle);
bool IsSignalled(int32_t handle);
// Blocks until the object is signalled (true) or destroyed, or does not exist
// (false).
bool Wait(int32_t handle);
// Like Wait, giving up after `realMicros` of wall-clock time (nullopt).
std::optional<bool> WaitFor(int32_t handle, uint64_t realMicros);
// Number of threads blocked in a wait on the object right now.
int Waiters(int32_t handle);

// Signals `handle` when the clock reaches `dueMicros`, then every
// `intervalMicros` after that (0: once). Replaces an earlier alarm.
void SetAlarm(int32_t handle, uint64_t dueMicros, uint64_t intervalMicros);
void CancelAlarm(int32_t handle);
std::optional<uint64_t> AlarmDue(int32_t handle);
}  // namespace signal

}  // namespace zynhost
