// zynhost/ClockAndSignals.h - what the substitute's libwpiutil.so offers its own
// libwpiHal.so beyond wpi::util::Now and wpi::util::WaitForObject: the
// simulated clock and the signal objects that notifiers are made of.
//
// This is the substitute's inside. Nothing outside host/ and its own tests
// uses it: programs and tests reach the clock through HALSIM_ timing calls,
// as they would on the framework's own libraries.
#pragma once

#include <cstdint>

#include "HalApi.h"

namespace zynhost {

// The HAL's simulated clock, in microseconds: the steady clock plus an
// offset that starts at 0, so it is never 0 at start. Paused, it is frozen;
// resumed, it continues from the frozen value. Arithmetic wraps: moving it
// past 2^64 starts it again from the bottom, as the framework's signed
// offset wraps. Changing it is libwpiHal's business (HALSIM_ timing), which
// also wakes the notifiers that depend on it.
//
// Two reads on one thread never go backwards, whatever pause, resume or
// advance races them (unless an advance wraps the clock on purpose).
namespace clock {
uint64_t Now();
void Pause();
void Resume();
bool IsPaused();
// Moves the clock forward by `delta`, paused or running, wrapping.
void Advance(uint64_t delta);
// From now on wpi::util::Now reads this clock. Before, it reads the plain
// steady clock in microseconds, as the framework's own wpiutil does until
// HAL_Initialize hooks the HAL's clock in.
void FollowHal();
}  // namespace clock

// Signal objects: a handle that wpi::util::WaitForObject waits on. Waiters
// are served in the order they began to wait.
namespace signal {
// Creates an object under `handle` (chosen by the caller, not 0),
// unsignalled. An auto-reset object is unsignalled again once one wait has
// returned for it, so one Set wakes the first waiter only; a manual-reset
// one stays set until Reset and wakes every waiter.
void Create(int32_t handle, bool manualReset);
void Set(int32_t handle);
void Reset(int32_t handle);
// Destroys the object; every thread waiting on it returns false.
void Destroy(int32_t handle);
// Blocks until the object is signalled (true), or destroyed or unknown
// (false).
bool Wait(int32_t handle);
// How many threads are blocked in Wait on the object right now (0 for an
// unknown one): lets a test act only once its waiters are in place.
int Waiters(int32_t handle);
// Whether the object is signalled right now, without waiting or resetting
// it (false for an unknown one).
bool IsSet(int32_t handle);
}  // namespace signal

}  // namespace zynhost
