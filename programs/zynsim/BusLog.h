// BusLog.h - frames on the simulated bus as candump log frames, and back;
// and which bus a log's interface name stands for.
//
// On the bus a frame is the HAL's: an ID with flag bits, HalFrame flags and a
// length (CanFrameRules.h holds every rule of that encoding). In a log the
// form of the ID and of the frame text say the same:
//
//   bus frame                                       log line
//   0x80000201, 2 bytes                             can0 201#0A0B
//   0x00000201, 2 bytes                             can0 00000201#0A0B
//   0xC0000123, length 4                            can0 123#R4
//   0x80000184, 12 bytes, FD + bit-rate switch      can0 184##1...
//   0x80000184, 12 bytes, FD                        can0 184##0...
//
// A log can say more than the HAL can carry: error frames, the error-state
// indicator and other FD flags beyond the bit-rate switch, and a classic
// frame's DLC of 9 to 15. UncarriedParts names them; the replay skips error
// frames and says so, and RestoreUncarried puts the rest back when a
// replayed frame is written, with the interface's name as the log has it,
// so that a replay writes back what it read.
//
// Used by zynsim's traffic writer (TrafficLog.h) and its replay (Replay.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "CandumpLog.h"
#include "zynsim/SimBus.h"

namespace zynsim {

// "201" for an 11-bit ID, "0C0A0403" for a 29-bit one.
std::string IdText(uint32_t messageId);

// The log frame of a frame on the bus: interface "canN", the bus's stamp.
// nullopt for a frame that no bus can carry (canframe::BusCanCarry), such as
// a remote frame of more than 8 bytes: no log line stands for it.
std::optional<candump::LogFrame> ToLogFrame(const BusFrame& frame);

// What of a logged frame the HAL has no way to carry, as bits.
enum Uncarried : unsigned {
  kUncarriedErrorFrame = 1u << 0,    // the whole frame
  kUncarriedErrorState = 1u << 1,    // FD flag 2, the error-state indicator
  kUncarriedReservedFlag = 1u << 2,  // FD flag 8, which no CAN FD frame defines
  kUncarriedDlc = 1u << 3,           // a DLC of 9 to 15 for 8 bytes ("_E")
};
unsigned UncarriedParts(const candump::LogFrame& frame);

// Puts back into `onBus`, the log frame of a replayed bus frame, what the
// HAL could not carry of `recorded`, the line it was replayed from: the
// interface's name (a bus has a number only), the FD flags and the DLC
// suffix.
void RestoreUncarried(candump::LogFrame& onBus, const candump::LogFrame& recorded);

// Which bus an interface of a log stands for: canN, vcanN and slcanN are bus
// N; any other name only through an explicit mapping (zynsim --bus NAME=N),
// which also overrides those. N must be a bus the HAL can address: one of
// the simulated bus's kBusCount buses, as on the robot.
class BusNames {
 public:
  static constexpr int32_t kBusCount = SimBus::kDefaultBusCount;

  // Maps `interface` to `bus`. Throws std::invalid_argument for an empty
  // name or a bus out of range.
  void map(const std::string& interface, int64_t bus);

  // The bus of `interface`; throws std::invalid_argument saying why there
  // is none.
  int32_t busOf(std::string_view interface) const;

  // Whether any interface was mapped explicitly.
  bool empty() const { return explicit_.empty(); }

 private:
  std::map<std::string, int32_t, std::less<>> explicit_;
};

}  // namespace zynsim
