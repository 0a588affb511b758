// Summary.h - the table zynsim prints at the end of a run: one row per
// status frame the caller watched (StatusPolling.h), then what the host
// shows of the run.
//
//   device           status ID    sent  received  last status            age of last frame
//   Drive motor      181           150       150  0 (ok)                 0.0 ms
//   Arm motor        182           150        74  -1154 -> code 2        1520.0 ms
//
// "received" counts the cycles whose poll found a frame newer than the one
// before, not frames; "last status" is the latest poll's status and the
// driver's result code for it. Used by zynsim's main.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StatusPolling.h"
#include "zynsim/HostExtensions.h"

namespace zynsim {

struct SummaryExtras {
  std::optional<double> busVoltage;               // of the demo robot's simulation device
  std::optional<std::vector<UsageReport>> usage;  // where the host keeps them
};

// The summary's text; `now` is the clock's reading, for the age column.
std::string FormatSummary(const std::vector<WatchedFrame>& rows, uint64_t now,
                          const SummaryExtras& extras);

}  // namespace zynsim
