// Simulation devices and values. The caller's DriverValue and the host's
// HalValue hold the same type code and payload in opposite order; the type
// code is narrowed to the codes the host knows.
#include <cstring>

#include "ZynLibWpiDriver.h"

namespace zynlib {
namespace {

// 1, 2, 4, 8 and 16 pass through; every other code, 0 and negatives
// included, becomes 0 ("no type").
int32_t convertValueType(int32_t type) {
  switch (type) {
    case kValueTypeBoolean:
    case kValueTypeDouble:
    case kValueTypeEnum:
    case kValueTypeInt:
    case kValueTypeLong:
      return type;
    default:
      return kValueTypeNone;
  }
}

// Zero throughout, padding included, so no stray bytes reach the host.
HalValue toHalValue(const DriverValue* value) {
  HalValue converted{};
  if (value != nullptr) {
    std::memcpy(converted.payload, value->payload, sizeof converted.payload);
    converted.type = convertValueType(value->type);
  }
  return converted;
}

}  // namespace

int32_t ZynLibWpiDriver::simCreateDevice(const char* name) noexcept { return HAL_CreateSimDevice(name); }

int32_t ZynLibWpiDriver::simCreateValue(int32_t deviceHandle, const char* name, int32_t direction,
                                        const DriverValue* initialValue) noexcept {
  const HalValue converted = toHalValue(initialValue);
  return HAL_CreateSimValue(deviceHandle, name, direction, &converted);
}

void ZynLibWpiDriver::simSetValue(int32_t valueHandle, const DriverValue* value) noexcept {
  if (value == nullptr) return;
  const HalValue converted = toHalValue(value);
  HAL_SetSimValue(valueHandle, &converted);
}

void ZynLibWpiDriver::simGetValue(int32_t valueHandle, DriverValue* value) noexcept {
  if (value == nullptr) return;
  HalValue fromHost{};
  HAL_GetSimValue(valueHandle, &fromHost);
  // Bytes 4 to 7 of the caller's record are the caller's own: left alone.
  value->type = convertValueType(fromHost.type);
  std::memcpy(value->payload, fromHost.payload, sizeof value->payload);
}

void ZynLibWpiDriver::simFreeDevice(int32_t deviceHandle) noexcept { HAL_FreeSimDevice(deviceHandle); }

}  // namespace zynlib
