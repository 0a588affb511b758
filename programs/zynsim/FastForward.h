// FastForward.h - a simulation run as fast as it computes: the caller's loop
// runs on a thread of its own, paced by its notifier, while this thread
// steps the paused clock to each next alarm. A step returns once the caller
// has taken its cycle and armed the next, so the run is the same as in real
// time, only faster.
//
// Used by zynsim's main (unless --realtime) and by the tests of the demo
// robot and the replay. Only the framework's timing calls are used.
#pragma once

#include <functional>

namespace zynsim {

// Runs `loop` while stepping the clock; returns when `loop` has returned.
// The clock must be paused (HALSIM_PauseTiming).
void RunFastForward(const std::function<void()>& loop);

}  // namespace zynsim
