// ZynLibWpiTesting.h - a driver of its own for each of this project's tests,
// its fuzzer and its benchmarks, the limits they check the driver by, and
// the bus trace switched on without the environment.
//
// A caller gets the library's one driver from getZynLibWpiDriver and keeps
// it for the life of the process. A test needs a fresh one: an empty frame
// cache, no stream sessions. NewDriver makes one, of the same class as the
// library's, reached only through the caller's interface (ZYNLibDriver.h),
// so that a test sees the driver exactly as the caller does.
//
// Not installed, and not part of the caller's interface. Linked from the
// CMake target zynlibwpi_testing.
//
//   zynlib::OwnedDriver driver = zynlib::NewDriver();
//   int32_t status;
//   driver->canSendMessage(0, 0x80000201, bytes, 2, 0, &status);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZYNLibDriver.h"

namespace zynlib {

struct DriverDeleter {
  void operator()(ZYNLibDriver* driver) const noexcept;
};
using OwnedDriver = std::unique_ptr<ZYNLibDriver, DriverDeleter>;

// A new driver with an empty frame cache and no stream sessions. Throws
// std::bad_alloc when there is no memory for it.
OwnedDriver NewDriver();

// The most (bus, ID) keys the frame cache holds; a frame of any further key
// is handed out but not cached, e.g. 16384.
size_t MaxCachedKeys() noexcept;

// The most messages a stream session may ask for; a larger request fails
// with -1004 (no resources), e.g. 1048576.
uint32_t MaxStreamMessages() noexcept;

// Starts the bus trace to `path`, as ZYNLIBWPI_CANLOG=path does, with a ring
// of `ringCapacity` frames (rounded up to a power of two); false when it
// cannot be opened or a trace is running. FinishBusTrace writes out what the
// ring holds, closes the file and turns tracing off; a new trace may follow.
//
//   zynlib::StartBusTrace("/tmp/bench.log", 4096);
//   ...                       // every frame sent or received fresh is traced
//   zynlib::FinishBusTrace();
bool StartBusTrace(const char* path, size_t ringCapacity) noexcept;
void FinishBusTrace() noexcept;

}  // namespace zynlib
