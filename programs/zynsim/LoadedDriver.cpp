#include "LoadedDriver.h"

#include <dlfcn.h>

namespace zynsim {

ZYNLibDriver* LoadDriver(const std::string& path, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = "cannot load " + path + ": " + dlerror();
    return nullptr;
  }
  using GetDriver = ZYNLibDriver* (*)();
  auto getDriver = reinterpret_cast<GetDriver>(dlsym(library, "getZynLibWpiDriver"));
  if (getDriver == nullptr) {
    error = path + " has no getZynLibWpiDriver";
    return nullptr;
  }
  return getDriver();
}

}  // namespace zynsim
