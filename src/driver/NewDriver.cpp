// Drivers of their own for the project's tests, fuzzer and benchmarks
// (include/testing/ZynLibWpiTesting.h). Not part of libZYNLibWpi.so.
#include "FrameCache.h"
#include "ZynLibWpiDriver.h"
#include "testing/ZynLibWpiTesting.h"

namespace zynlib {

void DriverDeleter::operator()(ZYNLibDriver* driver) const noexcept {
  delete static_cast<ZynLibWpiDriver*>(driver);
}

OwnedDriver NewDriver() { return OwnedDriver(new ZynLibWpiDriver()); }

size_t MaxCachedKeys() noexcept { return FrameCache::kMaxKeys; }

uint32_t MaxStreamMessages() noexcept { return kMaxStreamMessages; }

}  // namespace zynlib
