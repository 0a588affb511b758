// BusLog.h - frames between the simulated bus and candump log lines.
//
// On the bus an ID carries the HAL's flag bits; in a log the form of the ID
// says the same:
//
//   bus frame                                       log line
//   0x80000201, 2 bytes                             can0 201#0A0B
//   0x00000201, 2 bytes                             can0 00000201#0A0B
//   0xC0000123, length 4                            can0 123#R4
//   0x80000184, 12 bytes, FD + bit-rate switch      can0 184##1...
//   0x80000184, 12 bytes, FD                        can0 184##0...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CandumpLog.h"
#include "zynsim/SimBus.h"

namespace zynsim {

// "201" for an 11-bit ID, "0C0A0403" for a 29-bit one.
std::string IdText(uint32_t messageId);

LogFrame ToLogFrame(const BusFrame& frame);

// The ID and HalFrame flags of a logged frame, as the HAL carries them.
uint32_t MessageIdOf(const LogFrame& frame);
int32_t FlagsOf(const LogFrame& frame);

// The bus an interface name stands for: "can1" and "vcan1" are bus 1; a
// name that does not end in a number is bus 0.
int32_t BusOf(const std::string& interface);

// Each frame's replay time: its own stamp, or the one before it when the
// log goes back in time (captures merged from several interfaces do), so
// that every frame is kept, in file order.
std::vector<uint64_t> ReplayStamps(const std::vector<LogFrame>& frames);

}  // namespace zynsim
