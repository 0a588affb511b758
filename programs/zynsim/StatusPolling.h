// StatusPolling.h - the caller's side of zynsim: every control cycle it polls
// the status frames it watches through the driver, with a timeout, and
// counts what it gets; a frame that stops coming is reported as a device
// library would report it, with a note and a warning through the HAL.
//
// Used by the demo robot (DemoRobot.h) and the replay (Replay.h); the summary
// (Summary.h) prints what it counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Notes.h"
#include "ZYNLibDriver.h"

namespace zynsim {

// The caller's control cycle: it sends, then polls, every 20 ms.
inline constexpr uint64_t kCycleMicros = 20'000;

// One status frame the caller watches.
struct WatchedFrame {
  std::string name;
  uint32_t statusId = 0;
  int32_t bus = 0;
  uint64_t sent = 0;      // control frames sent to the device
  uint64_t received = 0;  // cycles whose poll found a frame newer than the last one
  uint64_t lastStamp = 0;
  bool everReceived = false;
  int32_t lastStatus = 0;  // of the latest poll
  int32_t lastCode = 0;    // lastStatus translated by the driver (translateStatus)
};

class StatusPolling {
 public:
  // A status frame older than this is a timeout (-1154).
  static constexpr uint32_t kTimeoutMs = 100;

  // `printWarnings` is passed on to the driver's sendWarning.
  StatusPolling(ZYNLibDriver& driver, Notes& notes, bool printWarnings)
      : d_(driver), notes_(notes), printWarnings_(printWarnings) {}

  // Watches status frame `statusId` on `bus`; returns its index.
  size_t watch(std::string name, uint32_t statusId, int32_t bus);
  void countSent(size_t index) { ++watched_[index].sent; }

  // Polls every watched frame once. The first failure after a frame was
  // received is noted and sent as a warning.
  void pollAll();

  const std::vector<WatchedFrame>& watched() const { return watched_; }

 private:
  ZYNLibDriver& d_;
  Notes& notes_;
  bool printWarnings_;
  std::vector<WatchedFrame> watched_;
};

}  // namespace zynsim
