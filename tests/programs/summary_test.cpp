// zynsim's summary table.
#include "Summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyntest {
namespace {

// Builds one summary row. everReceived comes only from received > 0, so the Wheel encoder row
// (received 0) must print "never received" whatever its stamp says.
zynsim::WatchedFrame row(const char* name, uint32_t id, uint64_t sent, uint64_t received,
                         uint64_t lastStamp, int32_t status, int32_t code) {
  zynsim::WatchedFrame w;
  w.name = name;
  w.statusId = id;
  w.sent = sent;
  w.received = received;
  w.lastStamp = lastStamp;
  w.everReceived = received > 0;
  w.lastStatus = status;
  w.lastCode = code;
  return w;
}

TEST(SummaryTest, OneRowPerWatchedFrameThenWhatTheHostShows) {
  const uint64_t now = 9'003'000'000;
  // The expected text shows 11-bit IDs as three hex digits (0x80000181 gives 181) and 29-bit IDs
  // as eight. A remote ID gets " R". Age is (now - lastStamp) in ms: 1'520'000 us gives 1520.0 ms.
  // A stamp after now, as in the can1 row, is expected to print as 0.0 ms.
  const std::vector<zynsim::WatchedFrame> rows = {
      row("Drive motor", 0x80000181, 150, 150, now, 0, 0),
      row("Arm motor", 0x80000182, 150, 74, now - 1'520'000, -1154, 2),
      row("Wheel encoder", 0x0C0A0403, 150, 0, 0, -44087, 4),
      row("can1 ID 456", 0xC0000456, 0, 1, now + 5, 0, 0),
  };
  zynsim::SummaryExtras extras;
  // Printed with three decimals: 12.3 gives "12.300 V".
  extras.busVoltage = 12.3;
  extras.usage =
      std::vector<zynsim::UsageReport>{{"ZYN_KESTREL_TORV[1,0]", "", 1}, {"ORDO_B212[4,0]", "", 1}};
  EXPECT_EQ(
      zynsim::FormatSummary(rows, now, extras),
      "\n"
      "device           status ID    sent  received  last status            age of last frame\n"
      "Drive motor      181           150       150  0 (ok)                 0.0 ms\n"
      "Arm motor        182           150        74  -1154 -> code 2        1520.0 ms\n"
      "Wheel encoder    0C0A0403      150         0  -44087 -> code 4       never received\n"
      "can1 ID 456      456 R           0         1  0 (ok)                 0.0 ms\n"
      "\n"
      "simulation device ZYNDemo[0]: bus voltage 12.300 V\n"
      "usage reported: ZYN_KESTREL_TORV[1,0] ORDO_B212[4,0]\n");
}

// Empty rows and default extras print only the leading blank line and the header. There is no
// voltage line and no usage line.
TEST(SummaryTest, WhatTheHostDoesNotShowIsLeftOut) {
  const std::string text = zynsim::FormatSummary({}, 0, {});
  EXPECT_EQ(text,
            "\ndevice           status ID    sent  received  last status            age of last "
            "frame\n");
  // An empty usage list is set here rather than left unset, and it still prints no usage line.
  zynsim::SummaryExtras noUsage;
  noUsage.usage = std::vector<zynsim::UsageReport>{};
  EXPECT_EQ(zynsim::FormatSummary({}, 0, noUsage), text);
}

}  // namespace
}  // namespace zyntest
