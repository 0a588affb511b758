// A caller that still uses the driver while the process exits.
//
// Device libraries close their sessions and send last frames from global
// destructors. This program's global is built before main loads the library
// with dlopen, so its destructor runs after the library's own static
// destructors: the driver must still work then.
//
//   zyn_exit_caller LIBRARY
#include <cstdio>
#include <cstdlib>

#include "LoadDriver.h"
#include "ZYNLibDriver.h"
#include "zynsim/SimBus.h"

namespace {

struct ExitCaller {
  ZYNLibDriver* driver = nullptr;
  uint32_t session = 0;

  ~ExitCaller() {
    if (driver == nullptr) return;
    const uint32_t id = 0x123;
    uint8_t data[64];
    uint8_t length = 0;
    uint64_t stamp = 0;
    int32_t status = 0;
    driver->canReceiveMessage(0, &id, 0, data, &length, &stamp, &status);
    StreamItem items[4];
    uint32_t count = 0;
    driver->canReadStreamSession(session, items, 4, &count, &status);
    driver->canCloseStreamSession(session);
    std::printf("exit caller: the driver answered during exit\n");
  }
};

ExitCaller gCaller;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zyn_exit_caller LIBRARY\n");
    return 2;
  }
  // Before anything touches the HAL, as on the framework.
  HAL_Initialize(500, 0);
  ZYNLibDriver* driver = zyntest::LoadDriver(argv[1]);
  if (driver == nullptr) return 1;
  driver->initialize();
  // The bus stays until the process ends, like the robot's.
  static zynsim::SimBus* const bus = new zynsim::SimBus;
  bus->inject(0, 0x123, {0x01});

  int32_t status = -1;
  gCaller.session = driver->canOpenStreamSession(0, 0x100, 0x700, 8, &status);
  if (status != 0) {
    std::fprintf(stderr, "stream open failed: %d\n", static_cast<int>(status));
    return 1;
  }
  gCaller.driver = driver;
  return 0;
}
