// zynsim's replay of a candump log: the plan made from the log (its
// timeline, what is skipped, what is refused), and the replay run on the
// library zynsim loads.
#include "Replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CanFrameRules.h"
#include "CheckedOutput.h"
#include "PrintAs.h"
#include "ScratchFolder.h"
#include "SimulationTest.h"
#include "TextStream.h"
#include "TrafficLog.h"

namespace zyntest {
namespace {

using zynsim::BusFrame;
using zynsim::kCycleMicros;
using zynsim::ReplayPlan;

// A day in microseconds, the unit of every stamp and offset in these tests.
constexpr uint64_t kDay = 86'400'000'000;
// Ten seconds in microseconds: the longest idle gap the plan keeps unshortened, as the Timeline
// cases show.
constexpr uint64_t kTenSeconds = 10'000'000;

// Plans an in-memory copy of the text under the fixed name robot.log, which every refusal message
// starts with. The stream is closed on both the normal and the throwing path.
ReplayPlan planOf(const std::string& text, const zynsim::BusNames& names = {}) {
  std::string copy = text;
  std::FILE* in = zyntest::OpenText(copy);
  if (in == nullptr) throw std::runtime_error("cannot open the text as a stream");
  try {
    ReplayPlan plan = zynsim::PlanReplay(in, "robot.log", names);
    std::fclose(in);
    return plan;
  } catch (...) {
    std::fclose(in);
    throw;
  }
}

// Returns a candump::LogError's message, or "(accepted)" when planning succeeds. Other exceptions
// pass through.
std::string refusal(const std::string& text, const zynsim::BusNames& names = {}) {
  try {
    planOf(text, names);
  } catch (const candump::LogError& e) {
    return e.what();
  }
  return "(accepted)";
}

// A log of one frame per stamp.
std::string logAt(const std::vector<uint64_t>& stamps) {
  // Each line is can0, ID 123 and one zero byte, with the stamp split into seconds and six
  // microsecond digits: 1'020'000 becomes (1.020000).
  std::string text;
  for (uint64_t micros : stamps) {
    char line[64];
    std::snprintf(line, sizeof line, "(%llu.%06llu) can0 123#00\n",
                  static_cast<unsigned long long>(micros / 1'000'000),
                  static_cast<unsigned long long>(micros % 1'000'000));
    text += line;
  }
  return text;
}

// One timeline case: the name printed for it, the stamps written, and what the plan must make of
// them.
struct TimelineCase {
  const char* what;
  std::vector<uint64_t> stamps;
  std::vector<uint64_t> offsets;        // replay times after the first frame's
  std::vector<uint64_t> shortenedGaps;  // per frame, 0 where none
};
ZYN_PRINT_PARAM_AS(TimelineCase, param.what)

class Timeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(Timeline, FollowsTheLogIn64BitTimeWithLongIdleGapsShortened) {
  // Every stamp gives exactly one frame, so offsets and gaps compare entry for entry.
  const ReplayPlan plan = planOf(logAt(GetParam().stamps));
  ASSERT_EQ(plan.frames.size(), GetParam().stamps.size());
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> gaps;
  for (const auto& f : plan.frames) {
    offsets.push_back(f.offsetMicros);
    gaps.push_back(f.shortenedGap);
  }
  EXPECT_EQ(offsets, GetParam().offsets);
  EXPECT_EQ(gaps, GetParam().shortenedGaps);
}

constexpr uint64_t kEpoch = 1'700'000'000'000'000;         // November 2023, in microseconds
constexpr uint64_t kLatest = 18'446'744'073'708'999'999u;  // the latest stamp a log can hold

// Time advances only past the highest stamp seen so far. For stamps 100, 300, 200, 250 and 400,
// the offsets are 0, 200, 200, 200 and 300. A rise of exactly 10 s is kept, while any larger rise
// adds 10 s and records the real gap as shortenedGap. This holds up to the latest 64-bit stamp.
INSTANTIATE_TEST_SUITE_P(
    Logs, Timeline,
    testing::Values(
        TimelineCase{
            "every 20 ms", {1'000'000, 1'020'000, 1'040'000}, {0, 20'000, 40'000}, {0, 0, 0}},
        TimelineCase{"stamps that go back keep every frame in file order",
                     {100, 300, 200, 250, 400},
                     {0, 200, 200, 200, 300},
                     {0, 0, 0, 0, 0}},
        TimelineCase{"a gap of exactly 10 s is kept", {0, kTenSeconds}, {0, kTenSeconds}, {0, 0}},
        TimelineCase{"a gap of 10 s and 1 us is shortened",
                     {0, kTenSeconds + 1},
                     {0, kTenSeconds},
                     {0, kTenSeconds + 1}},
        TimelineCase{"a 40-day gap takes 10 s",
                     {5'000'000, 5'000'000 + 40 * kDay, 5'020'000 + 40 * kDay},
                     {0, kTenSeconds, kTenSeconds + 20'000},
                     {0, 40 * kDay, 0}},
        TimelineCase{"relative stamps, then stamps since 1970",
                     {1'000'000, 1'020'000, kEpoch, kEpoch + 20'000},
                     {0, 20'000, 20'000 + kTenSeconds, 40'000 + kTenSeconds},
                     {0, 0, kEpoch - 1'020'000, 0}},
        TimelineCase{"stamps since 1970, then relative ones",
                     {kEpoch, 1'000'000, 1'020'000},
                     {0, 0, 0},
                     {0, 0, 0}},
        TimelineCase{"from 0 to the latest stamp",
                     {0, kLatest, kLatest},
                     {0, kTenSeconds, kTenSeconds},
                     {0, kLatest, 0}}));

TEST(ReplayPlanTest, KeepsEveryFrameInFileOrderWithItsBus) {
  zynsim::BusNames names;
  // The "any" interface gets bus 4 only through this mapping. Without it, the log is refused, as
  // RefusedLogs shows.
  names.map("any", 4);
  const ReplayPlan plan = planOf(
      "(1.000000) can0 00000123#01\n"
      "# a comment\n"
      "(1.000000) vcan1 123#R3\n"
      "(1.010000) slcan2 456##3A0\n"
      "(1.020000) any 7FF#\n",
      names);
  // The comment line gives no frame, so the plan has four frames from five lines. The expected IDs
  // are what MessageIdOf gives for each recorded frame, not the hex as written.
  ASSERT_EQ(plan.frames.size(), 4u);
  EXPECT_EQ(plan.name, "robot.log");
  const int32_t buses[] = {0, 1, 2, 4};
  const uint32_t ids[] = {0x00000123, 0xC0000123, 0x80000456, 0x800007FF};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plan.frames[i].bus, buses[i]);
    EXPECT_EQ(candump::MessageIdOf(plan.frames[i].recorded), ids[i]);
  }
  EXPECT_EQ(plan.frames[1].recorded.length, 3) << "a remote frame keeps its length";
  EXPECT_EQ(plan.frames[2].recorded.fdFlags, 3) << "every FD flag is kept";
}

TEST(ReplayPlanTest, SkipsAndCountsErrorFramesAndCountsWhatTheHalCannotCarry) {
  const ReplayPlan plan = planOf(
      "(1.000000) can0 20000004#0004000000000000\n"
      "(1.010000) can0 123##3AA\n"
      "(1.020000) can0 123##2AA\n"
      "(1.030000) can0 123##8AA\n"
      "(1.040000) can0 123#1122334455667788_E\n"
      "(9.000000) can0 20000080#\n"
      "(1.050000) can0 123##1AA\n");
  // Of the seven lines, the two error frames are skipped, which leaves five. Flags 3 and 2 carry
  // the error-state flag 2, the ##8 line is the one counted as reserved, and the _E suffix gives
  // the DLC count. The first kept frame is at 1.01 s, so the last one, at 1.05 s, sits 40 ms after
  // it, and the 9 s error frame adds no gap.
  EXPECT_EQ(plan.frames.size(), 5u);
  EXPECT_EQ(plan.errorFrames, 2u);
  EXPECT_EQ(plan.errorStateFrames, 2u);
  EXPECT_EQ(plan.reservedFlagFrames, 1u);
  EXPECT_EQ(plan.dlcFrames, 1u);
  // An error frame takes no part in the timeline.
  EXPECT_EQ(plan.frames.back().offsetMicros, 40'000u);
}

TEST(ReplayPlanTest, ALogOfErrorFramesAloneLeavesNothingToReplay) {
  // Planning succeeds here with an empty plan, whereas a log with no frame lines at all is
  // refused.
  const ReplayPlan plan = planOf("(1.000000) can0 20000004#0004000000000000\n");
  EXPECT_TRUE(plan.frames.empty());
  EXPECT_EQ(plan.errorFrames, 1u);
}

struct RefusedLog {
  const char* text;
  const char* message;
};
ZYN_PRINT_PARAM_AS(RefusedLog, param.message)

class RefusedLogs : public testing::TestWithParam<RefusedLog> {};

// A message starts with robot.log and, when a line is at fault, its line number.
TEST_P(RefusedLogs, WithFileAndLine) { EXPECT_EQ(refusal(GetParam().text), GetParam().message); }

// Unless mapped, an interface must be canN, vcanN or slcanN with N from 0 to 4. The refusal names
// the --bus option that would map it.
INSTANTIATE_TEST_SUITE_P(
    Logs, RefusedLogs,
    testing::Values(
        RefusedLog{"", "robot.log: no frames in the log"},
        RefusedLog{"# only a comment\n\n", "robot.log: no frames in the log"},
        RefusedLog{"(1.000000) can0 123#00\n(1.000000) any 123#00\n",
                   "robot.log:2: interface 'any' is not canN, vcanN or slcanN; map it to a bus "
                   "with --bus any=N"},
        RefusedLog{"(1.000000) can1000 123#00\n",
                   "robot.log:1: interface 'can1000' is bus 1000, which the HAL cannot address "
                   "(0 to 4); map it to a bus with --bus can1000=N"},
        RefusedLog{"(1.000000) vcan12345 123#00\n",
                   "robot.log:1: interface 'vcan12345' is bus 12345, which the HAL cannot "
                   "address (0 to 4); map it to a bus with --bus vcan12345=N"},
        RefusedLog{"(1.000000) can-1 123#00\n",
                   "robot.log:1: interface 'can-1' is not canN, vcanN or slcanN; map it to a bus "
                   "with --bus can-1=N"},
        RefusedLog{"(-1.000000) can0 123#00\n",
                   "robot.log:1: timestamps cannot be negative: '(-1.000000)'"}));

TEST(ReplayPlanTest, AMappedInterfaceIsAccepted) {
  zynsim::BusNames names;
  names.map("can1000", 3);
  // A mapping overrides an interface number the HAL cannot address.
  EXPECT_EQ(planOf("(1.000000) can1000 123#00\n", names).frames.at(0).bus, 3);
}

// --- the replay run

class ReplayTest : public SimulationTest {
 protected:
  void prepare(const std::string& text) {
    // Builds a fresh Replay in place of any earlier one, so a test may prepare several logs in
    // turn, as the cycle-count test does.
    plan = planOf(text);
    run.emplace(driver(), bus, plan, start, noteSink, /*printWarnings=*/false);
  }
  // Replays for `cycles` (default: the whole plan).
  void replayPrepared(std::optional<int64_t> cycles = std::nullopt) {
    // Without a count, the run lasts wholeCycles() and ends on the cycle of the last frame.
    fastForward([&] { run->run(cycles.value_or(run->wholeCycles())); });
  }
  void replay(const std::string& text, std::optional<int64_t> cycles = std::nullopt) {
    prepare(text);
    replayPrepared(cycles);
  }

  std::vector<BusFrame> replayedFrames() const {
    std::vector<BusFrame> found;
    for (const BusFrame& f : framesOnTheBus()) {
      // Only injected frames count as replayed. Frames of any other origin are left out.
      if (f.origin == BusFrame::Origin::kInjected) found.push_back(f);
    }
    return found;
  }

  ReplayPlan plan;
  std::optional<zynsim::Replay> run;
};

// A log as robots record them: both ID forms, remote frames with and without
// a length, CAN FD with and without the bit-rate switch and with the
// error-state indicator, a DLC suffix, several interfaces, and a stamp that
// goes back (merged captures).
constexpr char kMixedLog[] =
    "(1.000000) can0 00000123#01\n"
    "(1.000000) can0 123#02\n"
    "(1.010000) can1 456#R\n"
    "(1.010000) can1 456#R3\n"
    "(1.005000) vcan1 789##1A0A1A2A3A4A5A6A7A8A9AAAB\n"
    "(1.020000) can0 00000124##0B0\n"
    "(1.025000) can0 00000125##3B1B2\n"
    "(1.030000) can2 7FF#1122334455667788_E\n";

TEST_F(ReplayTest, EveryFrameGoesOnTheBusAsItWentInTheFirstOnTheFirstCycle) {
  replay(kMixedLog);
  const auto frames = replayedFrames();
  // Every frame goes on the bus in plan order, so index i matches in both lists.
  ASSERT_EQ(frames.size(), plan.frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const candump::LogFrame& in = plan.frames[i].recorded;
    SCOPED_TRACE(candump::formatFrame(in));
    EXPECT_EQ(frames[i].bus, plan.frames[i].bus);
    EXPECT_EQ(frames[i].messageId, candump::MessageIdOf(in));
    EXPECT_EQ(frames[i].flags, candump::FlagsOf(in));
    EXPECT_EQ(frames[i].length, in.length);
    // A remote frame has a length but no payload to compare.
    if (!in.remote) {
      EXPECT_EQ(std::vector<uint8_t>(frames[i].data, frames[i].data + frames[i].length),
                std::vector<uint8_t>(in.data, in.data + in.length));
    }
    EXPECT_EQ(frames[i].timestamp, start + kCycleMicros + plan.frames[i].offsetMicros);
  }
  // Shifted: the first frame lands on the first cycle.
  EXPECT_EQ(frames.front().timestamp, start + kCycleMicros);
  EXPECT_EQ(run->replayed(), plan.frames.size());
  EXPECT_EQ(run->streamed(), plan.frames.size());
  EXPECT_TRUE(noted("stream sessions saw 8 of 8 replayed frames"));

  // Every bus and ID of the log was polled and found.
  ASSERT_EQ(run->watched().size(), 7u);
  for (const auto& w : run->watched()) EXPECT_GE(w.received, 1u) << w.name;
  EXPECT_EQ(run->watched()[0].name, "can0 ID 00000123");
  EXPECT_EQ(run->watched()[2].name, "can1 ID 456 R") << "a remote frame, apart from data frames";

  EXPECT_TRUE(noted("1 CAN FD frame with the error-state indicator (flag 2)"));
  EXPECT_TRUE(noted("1 frame with a DLC of 9 to 15 for 8 bytes"));
}

// The last frame goes on the bus on the first cycle at or after its time,
// and the run ends with that cycle: the last frame's age in the summary is
// then what it is in the demo robot's run.
TEST_F(ReplayTest, TheRunEndsOnTheCycleOfTheLastFrame) {
  const struct {
    uint64_t lastOffset;
    int64_t cycles;
  } kCases[] = {{0, 1}, {1, 2}, {20'000, 2}, {30'000, 3}, {40'000, 3}, {40'001, 4}};
  for (const auto& c : kCases) {
    prepare(logAt({1'000'000, 1'000'000 + c.lastOffset}));
    EXPECT_EQ(run->wholeCycles(), c.cycles) << "last frame " << c.lastOffset << " us after the first";
  }
  prepare(logAt({1'000'000, 1'030'000}));
  replayPrepared();
  ASSERT_EQ(run->replayed(), 2u);
  EXPECT_EQ(run->cyclesRun(), 3);
  // The clock moved exactly three cycles, so no cycle ran past the last frame's.
  EXPECT_EQ(wpi::util::Now() - start, 3 * kCycleMicros) << "no cycle after the last frame's";
}

TEST_F(ReplayTest, AFortyDayGapTakesTenSecondsAndIsNoted) {
  prepare(logAt({5'000'000, 5'000'000 + 40 * kDay, 5'020'000 + 40 * kDay}));
  // The run lasts until the cycle of the last frame, and no longer.
  ASSERT_EQ(run->wholeCycles(), static_cast<int64_t>((kTenSeconds + 20'000) / kCycleMicros) + 1);
  replayPrepared();
  EXPECT_EQ(run->replayed(), 3u);
  const auto frames = replayedFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].timestamp - frames[0].timestamp, kTenSeconds + 20'000);
  EXPECT_EQ(WPI_Now() - start, static_cast<uint64_t>(run->wholeCycles()) * kCycleMicros);
  // 40 days is 3456000 s, the real gap that the note reports.
  EXPECT_TRUE(noted("idle gap of 3456000.000000 s in the log shortened to 10.000000 s"));
}

TEST_F(ReplayTest, StampsSince1970AfterRelativeOnesReplayEveryFrame) {
  prepare(logAt({1'000'000, 1'020'000, kEpoch, kEpoch + 20'000}));
  // The jump to stamps since 1970 is shortened like any idle gap, so the run lasts 10'040'000 /
  // 20'000 + 1 = 503 cycles and all four frames replay.
  ASSERT_EQ(run->wholeCycles(), static_cast<int64_t>((kTenSeconds + 40'000) / kCycleMicros) + 1);
  replayPrepared();
  EXPECT_EQ(run->replayed(), 4u);
  EXPECT_EQ(replayedFrames().size(), 4u);
}

TEST_F(ReplayTest, FewerCyclesReplayOnlyWhatIsDueByThen) {
  // Two cycles reach offset 20 ms. The two frames at offset 0 and the one at 20 ms replay, and the
  // frame at 100 ms does not.
  replay(logAt({1'000'000, 1'000'000, 1'020'000, 1'100'000}), 2);
  EXPECT_EQ(run->replayed(), 3u);
  EXPECT_EQ(WPI_Now() - start, 2 * kCycleMicros);
}

// The written log repeats each line as it was read, flags and suffixes included, restamped from
// the replay's start: the frames at 7.000000 s land on cycle 1, at 0.020000.
TEST_F(ReplayTest, TheLogWrittenOfAReplayHoldsTheLinesAsTheyWereRead) {
  ScratchFolder folder;
  zynsim::CheckedOutput out(std::fopen((folder / "out.log").c_str(), "wb"), "out.log", true);
  zynsim::TrafficLog traffic(start, nullptr, &out);
  // The traffic log takes each frame's line from the run, which kept it from the recorded log.
  traffic.setRecordedLineOf([this](const BusFrame& f) { return run->recordedLineOf(f); });
  // The listener stays attached for this scope, so it sees every frame the replay puts on the bus.
  const zynsim::SimBus::ScopedListener writer(bus, [&](const BusFrame& f) { traffic(f); });
  replay(
      "(7.000000) can0 123#R3\n"
      "(7.000000) can0 123#R8_9\n"
      "(7.020000) can1 184##3A0A1A2A3A4A5A6A7A8A9AAAB\n"
      "(7.040000) can1 184##F\n"
      "(7.060000) can2 00000123#1122334455667788_E\n"
      "(7.080000) can2 00000123#1122334455667788\n");
  // The output must close successfully before it is read back.
  ASSERT_TRUE(out.close());
  EXPECT_EQ(ScratchFolder::read(folder / "out.log"),
            "(0.020000) can0 123#R3\n"
            "(0.020000) can0 123#R8_9\n"
            "(0.040000) can1 184##3A0A1A2A3A4A5A6A7A8A9AAAB\n"
            "(0.060000) can1 184##F\n"
            "(0.080000) can2 00000123#1122334455667788_E\n"
            "(0.100000) can2 00000123#1122334455667788\n");
  // None of these frames was counted as one the log could not carry.
  EXPECT_EQ(traffic.uncarriable(), 0u);
}

}  // namespace
}  // namespace zyntest
