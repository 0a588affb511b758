// A program that links libZYNLibWpi.so like any other library, from an
// installed copy, and calls a few operations through the table.
#include <cstdio>

#include "ZYNLibDriver.h"

int main() {
  ZYNLibDriver* driver = getZynLibWpiDriver();
  if (driver == nullptr || driver != getZynLibWpiDriver()) return 1;
  // The HAL first, before anything touches it, as on the framework.
  if (driver->initialize() == 0) return 1;
  if (driver->translateStatus(-1154) != 2 || driver->translateStatus(0) != 0) return 1;
  int32_t status = -1;
  const uint8_t data[2] = {1, 2};
  driver->canSendMessage(0, 0x123, data, 2, 0, &status);
  if (status != 0) return 1;
  driver->canSendMessage(0, 0x123, data, 65, 0, &status);
  if (status != -1028) return 1;
  std::printf("consumer: the installed library works\n");
  return 0;
}
