// LoadDriver.h - the library loaded by path and its driver taken, as the
// caller does, for the test programs that run a process of their own.
//
//   ZYNLibDriver* driver = zyntest::LoadDriver(argv[1]);
//   if (driver == nullptr) return 1;  // why, on standard error
#pragma once

#include <cstdio>
#include <string>

#include "ZYNLibDriver.h"
#include "zynplatform/Platform.h"

namespace zyntest {

// The driver of the library at `path`, or nullptr after saying why on
// standard error. The library stays loaded.
inline ZYNLibDriver* LoadDriver(const char* path) {
  std::string reason;
  void* library = zynplatform::OpenLibrary(path, reason);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, reason.c_str());
    return nullptr;
  }
  using GetDriver = ZYNLibDriver* (*)();
  auto getDriver = reinterpret_cast<GetDriver>(zynplatform::FindSymbol(library, "getZynLibWpiDriver"));
  if (getDriver == nullptr) {
    std::fprintf(stderr, "%s has no getZynLibWpiDriver\n", path);
    return nullptr;
  }
  return getDriver();
}

}  // namespace zyntest
