// Simulation devices and their values, published by device code and found
// by name from the simulation side.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HalApi.h"

namespace {

struct SimValue {
  std::string name;
  int32_t direction;
  HalValue value;
};

struct SimDevice {
  std::string name;
  std::vector<int32_t> values;
};

struct SimDevices {
  std::mutex mutex;
  std::map<int32_t, SimDevice> devices;
  std::map<int32_t, SimValue> values;
  int32_t nextHandle = 1;

  int32_t deviceNamed(const char* name) const {
    for (const auto& [handle, device] : devices) {
      if (device.name == name) return handle;
    }
    return 0;
  }

  // The value of `device` called `name`, 0 when it has none.
  int32_t valueNamed(const SimDevice& device, const char* name) const {
    for (int32_t value : device.values) {
      if (values.at(value).name == name) return value;
    }
    return 0;
  }
};

SimDevices& sim() {
  static SimDevices* const instance = new SimDevices;
  return *instance;
}

}  // namespace

extern "C" {

// 0 for a null name or one that is taken.
HAL_SimDeviceHandle HAL_CreateSimDevice(const char* name) {
  if (name == nullptr) return 0;
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  if (s.deviceNamed(name) != 0) return 0;
  const int32_t handle = s.nextHandle++;
  s.devices.emplace(handle, SimDevice{name, {}});
  return handle;
}

void HAL_FreeSimDevice(HAL_SimDeviceHandle device) {
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const auto it = s.devices.find(device);
  if (it == s.devices.end()) return;
  for (int32_t value : it->second.values) s.values.erase(value);
  s.devices.erase(it);
}

// 0 for an unknown device, a null name or one the device already has.
HAL_SimValueHandle HAL_CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                      int32_t direction, const HalValue* initialValue) {
  if (name == nullptr) return 0;
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const auto it = s.devices.find(device);
  if (it == s.devices.end() || s.valueNamed(it->second, name) != 0) return 0;
  const int32_t handle = s.nextHandle++;
  HalValue value{};
  if (initialValue != nullptr) value = *initialValue;
  s.values.emplace(handle, SimValue{name, direction, value});
  it->second.values.push_back(handle);
  return handle;
}

void HAL_SetSimValue(HAL_SimValueHandle value, const HalValue* newValue) {
  if (newValue == nullptr) return;
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const auto it = s.values.find(value);
  if (it != s.values.end()) it->second.value = *newValue;
}

// Leaves `valueOut` alone for an unknown value.
void HAL_GetSimValue(HAL_SimValueHandle value, HalValue* valueOut) {
  if (valueOut == nullptr) return;
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const auto it = s.values.find(value);
  if (it != s.values.end()) *valueOut = it->second.value;
}

HAL_SimDeviceHandle HALSIM_GetSimDeviceHandle(const char* name) {
  if (name == nullptr) return 0;
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  return s.deviceNamed(name);
}

HAL_SimValueHandle HALSIM_GetSimValueHandle(HAL_SimDeviceHandle device, const char* name) {
  if (name == nullptr) return 0;
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const auto it = s.devices.find(device);
  return it == s.devices.end() ? 0 : s.valueNamed(it->second, name);
}

// The empty text for an unknown device. The name stays valid until the
// device is freed.
const char* HALSIM_GetSimDeviceName(HAL_SimDeviceHandle handle) {
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const auto it = s.devices.find(handle);
  return it != s.devices.end() ? it->second.name.c_str() : "";
}

}  // extern "C"
