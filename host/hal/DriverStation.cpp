// The driver station as the simulation sets it. What the HAL reports lags
// behind until the next HAL_RefreshDSData, as on a robot, where new driver
// station data arrives in packets.
#include <atomic>

#include "HalApi.h"

namespace {

struct DriverStation {
  std::atomic<bool> enabled{false};
  std::atomic<bool> attached{false};
  std::atomic<bool> newData{false};
  std::atomic<bool> outputsEnabled{false};  // as of the last refresh
};

DriverStation& ds() {
  static DriverStation* const instance = new DriverStation;
  return *instance;
}

}  // namespace

extern "C" {

void HALSIM_SetDriverStationEnabled(HAL_Bool enabled) { ds().enabled = enabled != 0; }
void HALSIM_SetDriverStationDsAttached(HAL_Bool dsAttached) { ds().attached = dsAttached != 0; }
void HALSIM_NotifyDriverStationNewData(void) { ds().newData = true; }

// Takes in what the simulation set; true when new data was announced since
// the last refresh.
HAL_Bool HAL_RefreshDSData(void) {
  DriverStation& d = ds();
  d.outputsEnabled = d.enabled && d.attached;
  return d.newData.exchange(false) ? 1 : 0;
}

HAL_Bool HAL_GetOutputsEnabled(void) { return ds().outputsEnabled ? 1 : 0; }

}  // extern "C"
