// The driver station as the simulation sets it. What the HAL reports lags
// behind until new data is announced and then taken in, as on a robot, where
// driver station data arrives in packets.
//
// The framework's rules kept here:
//   - HALSIM_NotifyDriverStationNewData takes a snapshot of enabled and
//     attached as they are set, and then sets attached to true (new data
//     means a driver station is there).
//   - HAL_RefreshDSData takes that snapshot in only if new data was
//     announced since the last refresh, and returns whether it did.
//   - HAL_GetOutputsEnabled is enabled && attached of the snapshot taken in
//     last; both start false.
//   - Every call needs an initialised HAL.
#include <mutex>

#include "HalApi.h"
#include "HalState.h"

namespace {

struct Snapshot {
  bool enabled = false;
  bool attached = false;
};

struct DriverStation {
  std::mutex mutex;
  Snapshot set;        // as the simulation set it
  Snapshot announced;  // at the last announcement of new data
  bool newData = false;
  Snapshot current;  // as of the last refresh that took new data in
};

DriverStation& ds() {
  static DriverStation* const instance = new DriverStation;
  return *instance;
}

}  // namespace

extern "C" {

void HALSIM_SetDriverStationEnabled(HAL_Bool enabled) {
  ZYNHOST_REQUIRE_INITIALIZED();
  DriverStation& d = ds();
  std::lock_guard lock(d.mutex);
  d.set.enabled = enabled != 0;
}

void HALSIM_SetDriverStationDsAttached(HAL_Bool dsAttached) {
  ZYNHOST_REQUIRE_INITIALIZED();
  DriverStation& d = ds();
  std::lock_guard lock(d.mutex);
  d.set.attached = dsAttached != 0;
}

void HALSIM_NotifyDriverStationNewData(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  DriverStation& d = ds();
  std::lock_guard lock(d.mutex);
  d.announced = d.set;
  d.set.attached = true;
  d.newData = true;
}

HAL_Bool HAL_RefreshDSData(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  DriverStation& d = ds();
  std::lock_guard lock(d.mutex);
  if (!d.newData) return 0;
  d.current = d.announced;
  d.newData = false;
  return 1;
}

HAL_Bool HAL_GetOutputsEnabled(void) {
  ZYNHOST_REQUIRE_INITIALIZED();
  DriverStation& d = ds();
  std::lock_guard lock(d.mutex);
  return d.current.enabled && d.current.attached ? 1 : 0;
}

}  // extern "C"
