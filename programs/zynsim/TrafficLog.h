// TrafficLog.h - the traffic on the simulated bus, written as candump log
// lines: to the console as it happens, and to the --log file.
//
// A TrafficLog is a bus listener. Stamps are written from `start`, the
// clock's reading when the simulation began, so that two runs write the same
// lines on any host, whatever its clock reads. A frame that no bus can carry
// has no line (BusLog.h) and is counted instead; while a replay puts a frame
// on the bus, the line it came from supplies what the HAL could not carry,
// so that a replay writes back what it read.
//
// Used by zynsim's main.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "CandumpLog.h"
#include "CheckedOutput.h"
#include "zynsim/SimBus.h"

namespace zynsim {

class TrafficLog {
 public:
  using RecordedLineOf = std::function<const candump::LogFrame*(const BusFrame&)>;

  // Either output may be null.
  TrafficLog(uint64_t start, CheckedOutput* console, CheckedOutput* log)
      : start_(start), console_(console), log_(log) {}

  // Where a frame's log line comes from, during a replay.
  void setRecordedLineOf(RecordedLineOf lookup) { recordedLineOf_ = std::move(lookup); }

  // Writes `frame`'s line.
  void operator()(const BusFrame& frame);

  // Frames that no bus can carry, so not written.
  uint64_t uncarriable() const { return uncarriable_.load(); }

 private:
  uint64_t start_;
  CheckedOutput* console_;
  CheckedOutput* log_;
  RecordedLineOf recordedLineOf_;
  std::atomic<uint64_t> uncarriable_{0};
};

}  // namespace zynsim
