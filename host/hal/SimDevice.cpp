// Simulation devices and their values, published by device code and found
// by name from the simulation side.
//
// The framework's rules kept here:
//   - A device handle is its slot plus 1; freed slots are reused, the
//     lowest first.
//   - A value handle is (device << 16) | (slot + 1), and a device holds at
//     most 4095 values: creating one more gives 0.
//   - A null device name or a null initial value crashed the framework:
//     they abort here, as do the other null texts and records a call would
//     read or write. A device name already taken gives 0, as does a value
//     name the device already has, or an unknown device.
//   - HALSIM_GetSimDeviceName of an unknown handle returns nullptr.
//     HAL_GetSimValue of an unknown handle gives {0, HAL_UNASSIGNED}: all
//     zero. HAL_SetSimValue of one does nothing.
//   - Every call needs an initialised HAL; HAL_CreateSimDevice initialises
//     it itself.
//
// The substitute's own limit: at most 32767 devices at once, so that every
// value handle is positive.
//
// Every call looks its handle up and reads or writes under one lock, so a
// device freed on one thread while another sets or gets its values leaves
// the other with a stale handle, never with freed memory. A device's name
// lives in a block of its own, so the text HALSIM_GetSimDeviceName hands out
// stays where it is until the device is freed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalApi.h"
#include "HalState.h"

namespace {

constexpr size_t kMaxDevices = 32767;
constexpr size_t kMaxValuesPerDevice = 4095;

struct SimValue {
  std::string name;
  int32_t direction;
  HalValue value;
};

struct SimDevice {
  std::string name;
  std::vector<SimValue> values;  // a value's slot is its index
};

struct SimDevices {
  std::mutex mutex;
  std::vector<std::unique_ptr<SimDevice>> slots;  // null: free

  SimDevice* device(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > slots.size()) return nullptr;
    return slots[static_cast<size_t>(handle - 1)].get();
  }

  SimValue* value(int32_t handle) {
    const auto bits = static_cast<uint32_t>(handle);
    SimDevice* d = device(static_cast<int32_t>(bits >> 16));
    const uint32_t slot = bits & 0xFFFF;
    if (d == nullptr || slot == 0 || slot > d->values.size()) return nullptr;
    return &d->values[slot - 1];
  }

  int32_t deviceNamed(const char* name) const {
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot] != nullptr && slots[slot]->name == name)
        return static_cast<int32_t>(slot + 1);
    }
    return 0;
  }

  // The handle of the value of device `handle` called `name`, 0 when it has
  // none.
  static int32_t valueNamed(int32_t handle, const SimDevice& d, const char* name) {
    for (size_t slot = 0; slot < d.values.size(); ++slot) {
      if (d.values[slot].name == name) return valueHandle(handle, slot);
    }
    return 0;
  }

  static int32_t valueHandle(int32_t device, size_t slot) {
    return static_cast<int32_t>((static_cast<uint32_t>(device) << 16) |
                                static_cast<uint32_t>(slot + 1));
  }
};

SimDevices& sim() {
  static SimDevices* const instance = new SimDevices;
  return *instance;
}

}  // namespace

extern "C" {

HAL_SimDeviceHandle HAL_CreateSimDevice(const char* name) {
  zynhost::EnsureInitialized();
  if (name == nullptr) zynhost::Fail(__func__, "called with a null name");
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  if (s.deviceNamed(name) != 0) return 0;
  size_t slot = 0;
  while (slot < s.slots.size() && s.slots[slot] != nullptr) ++slot;
  if (slot == kMaxDevices) return 0;
  if (slot == s.slots.size()) s.slots.emplace_back();
  s.slots[slot] = std::make_unique<SimDevice>(SimDevice{name, {}});
  return static_cast<int32_t>(slot + 1);
}

void HAL_FreeSimDevice(HAL_SimDeviceHandle device) {
  ZYNHOST_REQUIRE_INITIALIZED();
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  if (s.device(device) != nullptr) s.slots[static_cast<size_t>(device - 1)].reset();
}

HAL_SimValueHandle HAL_CreateSimValue(HAL_SimDeviceHandle device, const char* name,
                                      int32_t direction, const HalValue* initialValue) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (name == nullptr) zynhost::Fail(__func__, "called with a null name");
  if (initialValue == nullptr) zynhost::Fail(__func__, "called with a null initial value");
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  SimDevice* d = s.device(device);
  if (d == nullptr || SimDevices::valueNamed(device, *d, name) != 0 ||
      d->values.size() == kMaxValuesPerDevice) {
    return 0;
  }
  d->values.push_back(SimValue{name, direction, *initialValue});
  return SimDevices::valueHandle(device, d->values.size() - 1);
}

void HAL_SetSimValue(HAL_SimValueHandle value, const HalValue* newValue) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (newValue == nullptr) zynhost::Fail(__func__, "called with a null value");
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  if (SimValue* v = s.value(value)) v->value = *newValue;
}

void HAL_GetSimValue(HAL_SimValueHandle value, HalValue* valueOut) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (valueOut == nullptr) zynhost::Fail(__func__, "called with a null value to fill");
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const SimValue* v = s.value(value);
  *valueOut = v != nullptr ? v->value : HalValue{};
}

HAL_SimDeviceHandle HALSIM_GetSimDeviceHandle(const char* name) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (name == nullptr) zynhost::Fail(__func__, "called with a null name");
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  return s.deviceNamed(name);
}

HAL_SimValueHandle HALSIM_GetSimValueHandle(HAL_SimDeviceHandle device, const char* name) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (name == nullptr) zynhost::Fail(__func__, "called with a null name");
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const SimDevice* d = s.device(device);
  return d == nullptr ? 0 : SimDevices::valueNamed(device, *d, name);
}

// Null for an unknown device. The name stays valid until the device is
// freed.
const char* HALSIM_GetSimDeviceName(HAL_SimDeviceHandle handle) {
  ZYNHOST_REQUIRE_INITIALIZED();
  SimDevices& s = sim();
  std::lock_guard lock(s.mutex);
  const SimDevice* d = s.device(handle);
  return d != nullptr ? d->name.c_str() : nullptr;
}

}  // extern "C"
