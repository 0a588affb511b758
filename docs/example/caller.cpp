// A minimal caller of ZYNLibWpi, the way a CAN device library uses it: it
// loads libZYNLibWpi.so at run time, takes the driver from the library's one
// export and calls operations through the driver's table.
//
// It needs only the header to build. To run, the loader must find
// libZYNLibWpi.so (through the program's rpath or LD_LIBRARY_PATH) and the
// HAL the library needs, libwpiHal.so and libwpiutil.so: the framework's own,
// or the substitute of the package zynlibwpi-sim. README.md, "Use it in your
// project", shows both.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "ZYNLibDriver.h"

int main() {
  // By name, as the device library loads it.
  void* library = dlopen("libZYNLibWpi.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "caller: cannot load libZYNLibWpi.so: %s\n", dlerror());
    return 1;
  }
  using GetDriver = ZYNLibDriver* (*)();
  auto getDriver = reinterpret_cast<GetDriver>(dlsym(library, "getZynLibWpiDriver"));
  if (getDriver == nullptr) {
    std::fprintf(stderr, "caller: libZYNLibWpi.so has no getZynLibWpiDriver\n");
    return 1;
  }
  ZYNLibDriver* driver = getDriver();

  // [0] Initialises the HAL (HAL_Initialize) before anything else uses it.
  driver->initialize();

  // [1] Sends the frame 123#0102 on bus 0; bit 31 of the ID marks an 11-bit ID.
  const uint8_t data[2] = {0x01, 0x02};
  int32_t status = -1;
  driver->canSendMessage(0, 0x80000123, data, sizeof data, 0, &status);
  std::printf("sent 123#0102 on bus 0: status %d\n", static_cast<int>(status));

  // [3] Receives the newest frame 124 on bus 0, if it is at most 100 ms old.
  // The data buffer must hold 64 bytes, whatever length the caller expects.
  const uint32_t id = 0x80000124;
  uint8_t received[64] = {};
  uint8_t length = 0;
  uint64_t stamp = 0;
  driver->canReceiveMessageWithTimeout(0, &id, 0, received, &length, &stamp, 100, &status);
  // [25] What the status means for the device library: 0 ok, 2 timed out,
  // 4 any other failure (here, with no device on the bus: no frame found).
  std::printf("received 124 on bus 0: status %d, result code %d\n", static_cast<int>(status),
              static_cast<int>(driver->translateStatus(status)));
  return 0;
}
