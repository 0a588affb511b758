// Replay.h - a recorded candump log fed into the simulated bus at its own
// pace, while the caller polls every bus and ID of it through the driver and
// collects every bus in a stream session.
//
// Reading the log makes a plan (PlanReplay): every frame in file order, with
// its bus and its replay time. The replay time follows the log's stamps in
// 64-bit microseconds, with two exceptions:
//   - a stamp that goes back (captures merged from several interfaces) is
//     replayed at the latest stamp before it, so that every frame is kept;
//   - an idle gap longer than 10 s of log time is shortened to 10 s, and a
//     note says so when the replay reaches it (a log that mixes stamps
//     relative to its start with stamps since 1970 has one of 56 years).
// Error frames are skipped and counted; what else of a frame the HAL cannot
// carry (BusLog.h) is noted once per kind.
//
// Running it (Replay::run) shifts the plan so that the first frame lands on
// the first control cycle. zynsim's main plans and runs it for --replay; the
// replay's tests do the same on logs of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BusLog.h"
#include "CandumpLog.h"
#include "Notes.h"
#include "StatusPolling.h"
#include "ZYNLibDriver.h"
#include "zynsim/SimBus.h"

namespace zynsim {

// The longest idle gap a replay keeps.
inline constexpr uint64_t kLongestIdleGapMicros = 10'000'000;

struct ReplayFrame {
  candump::LogFrame recorded;  // as the log has it
  int32_t bus = 0;
  uint64_t offsetMicros = 0;  // its replay time after the first frame's
  uint64_t shortenedGap = 0;  // the idle gap before it, when it was shortened; else 0
};

struct ReplayPlan {
  std::string name;                 // the log's, for messages
  std::vector<ReplayFrame> frames;  // in file order
  size_t errorFrames = 0;           // skipped
  size_t errorStateFrames = 0;      // with FD flag 2, replayed without it
  size_t reservedFlagFrames = 0;    // with FD flag 8, replayed without it
  size_t dlcFrames = 0;             // with a DLC of 9 to 15, replayed as 8 bytes
};

// Reads the log at `path` ("-" is standard input), or from `in`, named
// `name`. Throws LogError for a log that cannot be read or has a bad line,
// an interface `names` has no bus for (with file and line), or no frame at
// all.
ReplayPlan PlanReplay(const std::string& path, const BusNames& names);
ReplayPlan PlanReplay(std::FILE* in, const std::string& name, const BusNames& names);

class Replay {
 public:
  // `start` is the clock reading that zynsim's stamps count from; the first
  // frame goes on the bus one cycle after it. `printWarnings` is passed on
  // to the driver's sendWarning.
  Replay(ZYNLibDriver& driver, SimBus& bus, const ReplayPlan& plan, uint64_t start, Notes& notes,
         bool printWarnings);

  // Cycles that replay the whole plan: up to the cycle of its last frame,
  // so that the summary's ages read as in the demo robot's run.
  int64_t wholeCycles() const;

  // Notes what is skipped or changed, then runs `cycles` control cycles on
  // the driver's notifier, putting each frame on the bus when its time has
  // come, and closes its sessions. The clock must be stepped (or running)
  // meanwhile.
  void run(int64_t cycles);

  // Checked before each cycle: once it returns true, run() ends after the
  // cycle in progress, as when its cycles are done.
  void stopWhen(std::function<bool()> asked) { stopAsked_ = std::move(asked); }

  // The control cycles run() ran.
  int64_t cyclesRun() const { return cyclesRun_; }

  // The log line of `frame` while the replay puts it on the bus, on the
  // thread that does so; else nullptr. For the traffic writer, to write
  // back what the HAL could not carry.
  const candump::LogFrame* recordedLineOf(const BusFrame& frame) const;

  size_t replayed() const { return next_; }
  uint64_t streamed() const { return streamed_; }
  const std::vector<WatchedFrame>& watched() const { return polling_.watched(); }

 private:
  void notePlan();
  uint32_t drainSession(uint32_t session);

  ZYNLibDriver& d_;
  SimBus& bus_;
  const ReplayPlan& plan_;
  uint64_t firstCycle_;
  Notes& notes_;
  StatusPolling polling_;
  std::vector<int32_t> buses_;
  size_t next_ = 0;
  uint64_t streamed_ = 0;
  std::atomic<const ReplayFrame*> injecting_{nullptr};
  std::function<bool()> stopAsked_;
  int64_t cyclesRun_ = 0;
};

}  // namespace zynsim
