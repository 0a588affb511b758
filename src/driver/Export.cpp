// The library's one export and the driver singleton behind it.
#include "ZynLibWpiDriver.h"

namespace {
// Constructed by the library's static initialisation when the image loads
// and destroyed when it unloads; open stream sessions are not closed then,
// but their receive buffers are released.
zynlib::ZynLibWpiDriver gDriver;
}  // namespace

extern "C" __attribute__((visibility("default"))) ZYNLibDriver* getZynLibWpiDriver(void) {
  return &gDriver;
}
