// zynhost/Util.h - what the substitute's libwpiutil.so offers its own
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

// The simulated clock that wpi::util::Now and HAL_GetMonotonicTime read, in
// microseconds: the steady clock plus an offset, 0 when the library loads,
// frozen while paused. Changing it is libwpiHal's business (HALSIM_ timing),
// which also wakes the notifiers that depend on it.
namespace clock {
uint64_t Now();
void Pause();
void Resume();
bool IsPaused();
// Moves the clock forward by `delta`, paused or running.
void Advance(uint64_t delta);
// Sets the clock back to 0, paused or running.
void Restart();
}  // namespace clock

// Signal objects: a handle that wpi::util::WaitForObject waits on.
namespace signal {
// Creates an object, unsignalled. An auto-reset object is unsignalled again
// once a wait has returned for it; a manual-reset one stays set until Reset.
int32_t Create(bool manualReset);
void Set(int32_t handle);
void Reset(int32_t handle);
// Destroys the object; every thread waiting on it returns false.
void Destroy(int32_t handle);
// Blocks until the object is signalled (true), or destroyed or unknown
// (false).
bool Wait(int32_t handle);
}  // namespace signal

}  // namespace zynhost
