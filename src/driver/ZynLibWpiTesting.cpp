// The entry points of include/testing/ZynLibWpiTesting.h: drivers of their
// own for the tests, fuzzer and benchmarks, and the trace. Not part of
// libZYNLibWpi.so.
#include "BusTrace.h"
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

bool StartBusTrace(const char* path, size_t ringCapacity) noexcept {
  return trace::Start(path, ringCapacity);
}

void FinishBusTrace() noexcept { trace::Stop(); }

}  // namespace zynlib
