/*
 * Turns each bus frame into a candump line stamped from start, fills in a replayed frame's
 * recorded parts, and writes it to each output given.
 */
#include "TrafficLog.h"

#include "BusLog.h"

namespace zynsim {

void TrafficLog::operator()(const BusFrame& frame) {
  std::optional<candump::LogFrame> line = ToLogFrame(frame);
  if (!line) {
    ++uncarriable_;
    return;
  }
  // A stamp before start is written as 0.
  line->timestampMicros = frame.timestamp >= start_ ? frame.timestamp - start_ : 0;
  if (recordedLineOf_) {
    if (const candump::LogFrame* recorded = recordedLineOf_(frame))
      RestoreUncarried(*line, *recorded);
  }
  const std::string text = candump::formatFrame(*line);
  if (console_ != nullptr) console_->writeLine(text);
  if (log_ != nullptr) log_->writeLine(text);
}

}  // namespace zynsim
