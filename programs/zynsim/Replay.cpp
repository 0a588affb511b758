/*
 * Reads a candump log once into a plan of kept frames, each with its bus and replay offset, then
 * replays that plan one control cycle per notifier alarm. Each cycle injects every frame that is
 * due, then polls the watched IDs and drains one stream session per bus. During each injection,
 * the frame's plan entry is published in injecting_ for recordedLineOf.
 */
#include "Replay.h"

#include <cinttypes>
#include <map>
#include <set>
#include <utility>

namespace zynsim {
namespace {

// "3456000.000000"
std::string seconds(uint64_t micros) {
  char text[32];
  // Whole seconds, then the remainder zero-padded to six digits: 1500000 gives "1.500000".
  std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, micros / 1'000'000,
                micros % 1'000'000);
  return text;
}

// "1 error frame", "2 error frames"
std::string Count(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

ReplayPlan PlanReplay(std::FILE* in, const std::string& name, const BusNames& names) {
  ReplayPlan plan;
  plan.name = name;
  // This counts every line the reader delivers, error frames included, so a log of only error
  // frames passes the check below with an empty plan.
  size_t logFrames = 0;
  uint64_t latest = 0;  // the latest stamp so far
  uint64_t offset = 0;
  candump::readLog(in, name, [&](candump::LogFrame&& frame) {
    ++logFrames;
    const unsigned uncarried = UncarriedParts(frame);
    if ((uncarried & kUncarriedErrorFrame) != 0) {
      ++plan.errorFrames;
      return;
    }
    ReplayFrame r;
    r.bus = names.busOf(frame.interface);
    if ((uncarried & kUncarriedErrorState) != 0) ++plan.errorStateFrames;
    if ((uncarried & kUncarriedReservedFlag) != 0) ++plan.reservedFlagFrames;
    if ((uncarried & kUncarriedDlc) != 0) ++plan.dlcFrames;
    if (plan.frames.empty()) {
      latest = frame.timestampMicros;
    } else if (frame.timestampMicros > latest) {
      uint64_t gap = frame.timestampMicros - latest;
      // Stamps of 1.0 s and then 31.0 s give a gap of 30 s: shortenedGap keeps 30000000, and the
      // offset grows by only 10000000.
      if (gap > kLongestIdleGapMicros) {
        r.shortenedGap = gap;
        gap = kLongestIdleGapMicros;
      }
      offset += gap;
      latest = frame.timestampMicros;
    }
    r.offsetMicros = offset;
    r.recorded = std::move(frame);
    plan.frames.push_back(std::move(r));
  });
  if (logFrames == 0) throw candump::LogError(name + ": no frames in the log");
  return plan;
}

ReplayPlan PlanReplay(const std::string& path, const BusNames& names) {
  const candump::LogFile log = candump::openLog(path);
  return PlanReplay(log.file.get(), log.name, names);
}

Replay::Replay(ZYNLibDriver& driver, SimBus& bus, const ReplayPlan& plan, uint64_t start,
               Notes& notes, bool printWarnings)
    : d_(driver),
      bus_(bus),
      plan_(plan),
      firstCycle_(start + kCycleMicros),
      notes_(notes),
      polling_(driver, notes, printWarnings) {}

int64_t Replay::wholeCycles() const {
  // The frame at offset X goes on the bus on the first cycle at or after
  // it: cycle 1 is offset 0, cycle N offset (N - 1) cycles.
  const uint64_t last = plan_.frames.empty() ? 0 : plan_.frames.back().offsetMicros;
  // This rounds the last offset up to whole cycles and adds the first cycle. A last offset of
  // 45000 gives (45000 + 19999) / 20000 = 3, plus 1 = 4 cycles. An offset of 0 gives 1.
  return static_cast<int64_t>((last + kCycleMicros - 1) / kCycleMicros) + 1;
}

void Replay::notePlan() {
  const struct {
    size_t count;
    const char* what;
    const char* said;
  } kinds[] = {
      {plan_.errorFrames, "error frame", "skipped: the HAL carries no error frames"},
      {plan_.errorStateFrames, "CAN FD frame",
       "with the error-state indicator (flag 2), which the HAL cannot carry: replayed without "
       "it, written back as read"},
      {plan_.reservedFlagFrames, "CAN FD frame",
       "with flag 8, which the HAL cannot carry: replayed without it, written back as read"},
      {plan_.dlcFrames, "frame",
       "with a DLC of 9 to 15 for 8 bytes, which the HAL cannot carry: replayed as 8 bytes, "
       "written back as read"},
  };
  for (const auto& kind : kinds) {
    if (kind.count != 0) notes_("%s %s", Count(kind.count, kind.what).c_str(), kind.said);
  }
}

void Replay::run(int64_t cycles) {
  notePlan();
  // Poll every bus and ID of the log; collect each bus in a stream session.
  std::set<std::pair<int32_t, uint32_t>> polled;
  std::set<int32_t> buses;
  for (const ReplayFrame& r : plan_.frames) {
    const uint32_t id = candump::MessageIdOf(r.recorded);
    buses.insert(r.bus);
    // emplace reports a pair as new only once, so each bus and ID is watched once, however many
    // frames carry it.
    if (polled.emplace(r.bus, id).second) {
      // A remote frame is polled apart from the data frames of its ID.
      polling_.watch("can" + std::to_string(r.bus) + " ID " + IdText(id) +
                         (r.recorded.remote ? " R" : ""),
                     id, r.bus);
    }
  }
  int32_t status = 0;
  std::vector<uint32_t> sessions;
  // buses is a sorted set, so the sessions open once per bus in ascending bus order.
  for (int32_t bus : buses) sessions.push_back(d_.canOpenStreamSession(bus, 0, 0, 4096, &status));

  const int32_t notifier = d_.createNotifier();
  for (int64_t cycle = 1; cycle <= cycles; ++cycle) {
    // Checked before each wait, so a stop lands between cycles; cyclesRun_ counts only cycles
    // whose alarm came.
    if (stopAsked_ && stopAsked_()) break;
    if (!d_.waitForNotifierAlarm(notifier, kCycleMicros)) break;
    cyclesRun_ = cycle;
    const auto now = static_cast<uint64_t>(d_.getNow());
    // Every frame due by now goes out in this cycle, stamped with its planned time rather than
    // now; firstCycle_ is one cycle after start, so a frame at offset 0 is due on the first alarm.
    for (; next_ < plan_.frames.size() && firstCycle_ + plan_.frames[next_].offsetMicros <= now;
         ++next_) {
      const ReplayFrame& r = plan_.frames[next_];
      if (r.shortenedGap != 0) {
        notes_("idle gap of %s s in the log shortened to %s s", seconds(r.shortenedGap).c_str(),
               seconds(kLongestIdleGapMicros).c_str());
      }
      // Set only while injectAt runs, so a bus listener asking recordedLineOf gets this frame's
      // log line, and nullptr at any other time.
      injecting_.store(&r);
      bus_.injectAt(firstCycle_ + r.offsetMicros, r.bus, candump::MessageIdOf(r.recorded),
                    r.recorded.remote ? nullptr : r.recorded.data, r.recorded.length,
                    candump::FlagsOf(r.recorded));
      injecting_.store(nullptr);
    }
    polling_.pollAll();
    for (uint32_t session : sessions) streamed_ += drainSession(session);
  }
  d_.destroyNotifier(notifier);
  for (uint32_t session : sessions) d_.canCloseStreamSession(session);
  // next_ only moves past injected frames, so it is the count replayed.
  notes_("stream sessions saw %" PRIu64 " of %zu replayed frames", streamed_, next_);
}

const candump::LogFrame* Replay::recordedLineOf(const BusFrame& frame) const {
  const ReplayFrame* r = injecting_.load();
  // The frame must come from an injection and agree in bus, message ID and length.
  if (r == nullptr || frame.origin != BusFrame::Origin::kInjected || frame.bus != r->bus ||
      frame.messageId != candump::MessageIdOf(r->recorded) || frame.length != r->recorded.length) {
    return nullptr;
  }
  return &r->recorded;
}

uint32_t Replay::drainSession(uint32_t session) {
  StreamItem items[64];
  uint32_t count = 0;
  uint32_t total = 0;
  int32_t status = 0;
  do {
    // A full batch of 64 may leave more behind, so reading goes on until a batch comes back short:
    // 130 waiting items read as 64, 64 and 2.
    d_.canReadStreamSession(session, items, 64, &count, &status);
    total += count;
  } while (count == 64);
  return total;
}

}  // namespace zynsim
