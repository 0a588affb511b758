/* A small caller written in C, built against the header and library that a
 * robot project's build tooling unpacked from the vendor dependency: it
 * links the library, takes the driver from the export and calls two slots
 * through the driver's table, as a C caller reaches it.
 *
 *   vendordep_caller   (exit 0 when the library answers as it must) */
#include <stdio.h>

#include "ZYNLibDriver.h"

_Static_assert(sizeof(StreamItem) == 80, "the caller's StreamItem is 80 bytes");
_Static_assert(sizeof(DriverValue) == 16, "the caller's DriverValue is 16 bytes");

typedef int32_t (*InitializeFn)(ZYNLibDriver*);
typedef int32_t (*TranslateStatusFn)(ZYNLibDriver*, int32_t);

int main(void) {
  ZYNLibDriver* driver = getZynLibWpiDriver();
  if (driver == NULL || getZynLibWpiDriver() != driver) {
    fprintf(stderr, "no driver, or not the same one twice\n");
    return 1;
  }
  void (**table)(void) = *(void (***)(void))driver;
  const int32_t initialized = ((InitializeFn)table[0])(driver);
  const int32_t timeout = ((TranslateStatusFn)table[25])(driver, -1154);
  const int32_t overrun = ((TranslateStatusFn)table[25])(driver, -35007);
  printf("initialize -> %d, translateStatus(-1154) -> %d, translateStatus(-35007) -> %d\n",
         (int)initialized, (int)timeout, (int)overrun);
  return initialized != 0 && timeout == 2 && overrun == 17 ? 0 : 1;
}
