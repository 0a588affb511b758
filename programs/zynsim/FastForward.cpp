#include "FastForward.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "HalApi.h"

namespace zynsim {

void RunFastForward(const std::function<void()>& loop) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    loop();
    done = true;
  });
  while (!done) {
    const uint64_t next = HALSIM_GetNextNotifierTimeout();
    if (next == UINT64_MAX) {
      // Nothing armed yet (or any more): let the caller get on.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    const uint64_t now = HAL_GetMonotonicTime();
    HALSIM_StepTiming(next > now ? next - now : 0);
  }
  caller.join();
}

}  // namespace zynsim
