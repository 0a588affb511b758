// The library's one export and the driver singleton behind it.
#include <new>

#include "BusTrace.h"
#include "ZynLibWpiDriver.h"

namespace {

// The driver lives in static storage and is never destroyed. A caller that
// loaded the library with dlopen built its own globals first, so their
// destructors run after the library's: device libraries close sessions and
// send last frames from there, and a caller thread may still be polling
// while the process exits. The driver must answer all of them. Memory it
// still holds then goes with the process; it stays reachable from this
// storage, so leak checkers do not count it.
class DriverStorage {
 public:
  DriverStorage() { new (bytes_) zynlib::ZynLibWpiDriver(); }
  ~DriverStorage() = default;  // deliberately leaves the driver alive
  DriverStorage(const DriverStorage&) = delete;
  DriverStorage& operator=(const DriverStorage&) = delete;

  zynlib::ZynLibWpiDriver* get() {
    return std::launder(reinterpret_cast<zynlib::ZynLibWpiDriver*>(bytes_));
  }

 private:
  alignas(zynlib::ZynLibWpiDriver) unsigned char bytes_[sizeof(zynlib::ZynLibWpiDriver)];
};

// Constructed by the library's static initialisation when the image loads.
DriverStorage gDriver;

}  // namespace

extern "C" __attribute__((visibility("default"))) ZYNLibDriver* getZynLibWpiDriver(void) {
  // The environment is read once, when the driver is first handed out: a
  // trace of the bus traffic when ZYNLIBWPI_CANLOG names a file.
  static const bool traceChecked = (zynlib::trace::StartFromEnvironment(), true);
  (void)traceChecked;
  return gDriver.get();
}
