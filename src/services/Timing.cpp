// Notifiers and clocks. The driver keeps no timing state; notifier handles
// belong to the caller. The statuses of the notifier calls the driver makes
// on its own account are not reported.
#include "ZynLibWpiDriver.h"

namespace zynlib {

bool ZynLibWpiDriver::getOutputsEnabled() noexcept { return HAL_GetOutputsEnabled() != 0; }

int32_t ZynLibWpiDriver::createNotifier() noexcept {
  int32_t status = 0;
  return HAL_CreateNotifier(&status);
}

// Arms a one-shot alarm (interval 0, relative time, acknowledging the last
// signal) and blocks until the notifier fires or is destroyed. No lock of the
// driver is held meanwhile.
bool ZynLibWpiDriver::waitForNotifierAlarm(int32_t notifierHandle, uint64_t alarmTime) noexcept {
  int32_t status = 0;
  HAL_SetNotifierAlarm(notifierHandle, alarmTime, 0, /*absolute=*/0, /*ack=*/1, &status);
  return WPI_WaitForObject(static_cast<WPI_Handle>(notifierHandle)) != 0;
}

uint64_t ZynLibWpiDriver::getMonotonicTime() noexcept { return HAL_GetMonotonicTime(); }

int64_t ZynLibWpiDriver::getNow() noexcept { return static_cast<int64_t>(WPI_Now()); }

void ZynLibWpiDriver::destroyNotifier(int32_t notifierHandle) noexcept {
  int32_t status = 0;
  HAL_CancelNotifierAlarm(notifierHandle, /*ack=*/0, &status);
  HAL_DestroyNotifier(notifierHandle);
}

}  // namespace zynlib
