#include "ZynLibWpiDriver.h"

namespace zynlib {

// 500 ms for the host to come up, mode 0 (the default). Hosts whose
// HAL_Initialize takes no arguments ignore both.
int32_t ZynLibWpiDriver::initialize() noexcept { return HAL_Initialize(500, 0); }

void ZynLibWpiDriver::emptyHook() noexcept {}

}  // namespace zynlib
