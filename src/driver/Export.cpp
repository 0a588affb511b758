// The library's one export and the driver singleton behind it.
#include <new>

#include "BusTrace.h"
#include "ZynLibWpiDriver.h"
#include "zynplatform/Platform.h"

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

// The one export; on Windows the only name the DLL exports.
#if defined(_WIN32)
#define ZYNLIBWPI_EXPORT __declspec(dllexport)
#else
#define ZYNLIBWPI_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ZYNLIBWPI_EXPORT ZYNLibDriver* getZynLibWpiDriver(void) {
  // Done once, when the driver is first handed out: the library is pinned,
  // so that it stays loaded until the process ends whatever unloads it (on
  // Linux the link's -z nodelete already does that), and the environment is
  // read: a trace of the bus traffic when ZYNLIBWPI_CANLOG names a file.
  static const bool firstUse = (zynplatform::PinLibraryOf(reinterpret_cast<const void*>(
                                    &getZynLibWpiDriver)),
                                zynlib::trace::StartFromEnvironment(), true);
  (void)firstUse;
  return gDriver.get();
}
