/*
 * Keeps the list of watched status frames. On each pollAll it asks the driver for the latest of
 * each with a timeout, counts new ones, and reports each change from success to failure.
 */
#include "StatusPolling.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "BusLog.h"

namespace zynsim {

size_t StatusPolling::watch(std::string name, uint32_t statusId, int32_t bus) {
  WatchedFrame w;
  w.name = std::move(name);
  w.statusId = statusId;
  w.bus = bus;
  watched_.push_back(std::move(w));
  // Entries are only appended, so the index stays valid for countSent.
  return watched_.size() - 1;
}

void StatusPolling::pollAll() {
  for (WatchedFrame& w : watched_) {
    uint8_t data[64];
    uint8_t length = 0;
    uint64_t stamp = 0;
    int32_t status = 0;
    d_.canReceiveMessageWithTimeout(w.bus, &w.statusId, 0, data, &length, &stamp, kTimeoutMs,
                                    &status);
    // A poll that returns the same stamp again is not counted.
    if (status == 0 && (!w.everReceived || stamp != w.lastStamp)) {
      ++w.received;
      w.everReceived = true;
      w.lastStamp = stamp;
    }
    // After a first receipt, statuses 0, -1154, -1154, 0, -1154 warn twice, once per change from
    // 0.
    if (status != 0 && w.lastStatus == 0 && w.everReceived) {
      char details[160];
      std::snprintf(details, sizeof details, "%s (status frame %s) timed out: %s", w.name.c_str(),
                    IdText(w.statusId).c_str(), d_.getErrorMessage(status));
      notes_("%s: status %" PRId32 " -> result code %" PRId32, details, status,
             d_.translateStatus(status));
      d_.sendWarning(status, details, printWarnings_);
    }
    w.lastStatus = status;
    w.lastCode = status == 0 ? 0 : d_.translateStatus(status);
  }
}

}  // namespace zynsim
