#include "ZynLibWpiDriver.h"

#include "BusTrace.h"

namespace zynlib {

// 500 ms for the host to come up, mode 0 (the default). Hosts whose
// HAL_Initialize takes no arguments ignore both. Once the HAL is up, the
// bus trace may send the warnings it holds.
int32_t ZynLibWpiDriver::initialize() noexcept {
  const int32_t result = HAL_Initialize(500, 0);
  if (result != 0) trace::SetHalReady();
  return result;
}

void ZynLibWpiDriver::emptyHook() noexcept {}

}  // namespace zynlib
