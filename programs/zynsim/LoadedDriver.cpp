/*
 * Loads a driver library by path and asks its getZynLibWpiDriver export for the driver, turning
 * each failure into a message in `error`.
 */
#include "LoadedDriver.h"

#include "zynplatform/Platform.h"

namespace zynsim {

ZYNLibDriver* LoadDriver(const std::string& path, std::string& error) {
  std::string reason;
  void* library = zynplatform::OpenLibrary(path.c_str(), reason);
  if (library == nullptr) {
    error = "cannot load " + path + ": " + reason;
    return nullptr;
  }
  using GetDriver = ZYNLibDriver* (*)();
  auto getDriver = reinterpret_cast<GetDriver>(zynplatform::FindSymbol(library, "getZynLibWpiDriver"));
  if (getDriver == nullptr) {
    error = path + " has no getZynLibWpiDriver";
    return nullptr;
  }
  // The library handle is neither kept nor closed here.
  return getDriver();
}

}  // namespace zynsim
