// LoadedDriver.h - the driver of a libZYNLibWpi.so loaded by path, as the
// closed caller loads it: dlopen, then the one export getZynLibWpiDriver.
// The library stays loaded for the rest of the process.
//
// Used by zynsim's main (--library) and by the tests of the demo robot and
// the replay, which drive the very library zynsim runs.
#pragma once

#include <string>

#include "ZYNLibDriver.h"

namespace zynsim {

// The driver, or nullptr with `error` saying why there is none.
ZYNLibDriver* LoadDriver(const std::string& path, std::string& error);

}  // namespace zynsim
