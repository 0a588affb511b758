// Eventually.h - a bounded wait for another thread's progress.
#pragma once

#include <chrono>
#include <thread>

namespace zyntest {

// Yields until `done()` holds and returns true, or returns false once a
// generous limit has passed. The limit is only reached when something is
// broken: under valgrind, which runs one thread at a time, or on a loaded
// machine, a thread may still go unscheduled for seconds.
//
// For example, in a SimBusTest, to act once another thread is inside a
// wait that arms an alarm:
//
//   auto woke = std::async(std::launch::async,
//                          [&] { return driver().waitForNotifierAlarm(notifier, 20'000); });
//   ASSERT_TRUE(eventually([] { return HALSIM_GetNextNotifierTimeout() != UINT64_MAX; }));
template <typename Condition>
bool eventually(Condition done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace zyntest
