/*
 * Formats the end-of-run table: a header, then one row per watched frame with its latest status
 * and the age of its last frame, then the optional voltage and usage lines.
 */
#include "Summary.h"

#include <cinttypes>
#include <cstdio>

#include "BusLog.h"
#include "HalApi.h"

namespace zynsim {
namespace {

// "123", "0C0A0403", or "123 R" for a remote frame, which is watched apart
// from the data frames of its ID.
std::string statusIdText(uint32_t messageId) {
  // The remote marker is a bit of the message ID itself.
  return IdText(messageId) + ((messageId & HAL_CAN_IS_FRAME_REMOTE) != 0 ? " R" : "");
}

}  // namespace

std::string FormatSummary(const std::vector<WatchedFrame>& rows, uint64_t now,
                          const SummaryExtras& extras) {
  std::string text;
  char line[256];
  // The header's widths match the row format below; a name longer than 16 characters is not cut,
  // and it pushes the later columns right.
  std::snprintf(line, sizeof line, "\n%-16s %-10s %6s %9s  %-22s %s\n", "device", "status ID",
                "sent", "received", "last status", "age of last frame");
  text += line;
  for (const WatchedFrame& w : rows) {
    char status[40];
    if (w.lastStatus == 0) {
      std::snprintf(status, sizeof status, "0 (ok)");
    } else {
      std::snprintf(status, sizeof status, "%" PRId32 " -> code %" PRId32, w.lastStatus,
                    w.lastCode);
    }
    char age[32];
    if (w.everReceived) {
      // Age is now minus the last stamp, or 0 if the stamp is later: now 3000000 and lastStamp
      // 1480000 give 1520000 µs, printed as "1520.0 ms".
      const uint64_t micros = now >= w.lastStamp ? now - w.lastStamp : 0;
      std::snprintf(age, sizeof age, "%.1f ms", static_cast<double>(micros) / 1000.0);
    } else {
      std::snprintf(age, sizeof age, "never received");
    }
    std::snprintf(line, sizeof line, "%-16s %-10s %6" PRIu64 " %9" PRIu64 "  %-22s %s\n",
                  w.name.c_str(), statusIdText(w.statusId).c_str(), w.sent, w.received, status, age);
    text += line;
  }
  if (extras.busVoltage) {
    std::snprintf(line, sizeof line, "\nsimulation device ZYNDemo[0]: bus voltage %.3f V\n",
                  *extras.busVoltage);
    text += line;
  }
  // Only the host substitute keeps usage reports; elsewhere the line is
  // left out.
  if (extras.usage && !extras.usage->empty()) {
    text += "usage reported:";
    for (const UsageReport& u : *extras.usage) text += " " + u.resource;
    text += "\n";
  }
  return text;
}

}  // namespace zynsim
