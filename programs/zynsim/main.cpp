// zynsim - watch ZYNLibWpi work on a simulated robot, or on a recorded bus.
//
// It stands in for the closed device library: it loads libZYNLibWpi.so by
// path and does everything through the driver's operation table. The robot
// around it is the framework's desktop simulation, reached through the
// framework's API alone (HAL_, HALSIM_, WPI_): a simulated CAN bus with
// simulated devices, and a clock stepped from alarm to alarm (or running in
// real time with --realtime). So zynsim runs on the host substitute and on
// the framework's own libwpiHal.so and libwpiutil.so alike.
//
// This file only wires the parts together: the command line (Options.h),
// the demo robot (DemoRobot.h) or the replay of a log (Replay.h), the
// traffic written as a candump log (TrafficLog.h) to checked outputs
// (CheckedOutput.h), the fast-forward clock (FastForward.h) and the summary
// (Summary.h).
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "CheckedOutput.h"
#include "DemoRobot.h"
#include "FastForward.h"
#include "HalApi.h"
#include "LoadedDriver.h"
#include "Notes.h"
#include "Options.h"
#include "Replay.h"
#include "Summary.h"
#include "TrafficLog.h"
#include "zynsim/HostExtensions.h"
#include "zynsim/SimBus.h"
#include "zynplatform/Platform.h"

namespace {

constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;

int32_t printNothing(const HalString*) { return 0; }
int32_t printNoError(HAL_Bool, int32_t, const HalString*, const HalString*, const HalString*,
                     HAL_Bool) {
  return 0;
}
int32_t printToStandardError(const HalString* line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line->len), line->str);
  return 0;
}
// As the framework prints them: "Warning at LOCATION: DETAILS", or DETAILS
// alone without a location.
int32_t printErrorToStandardError(HAL_Bool isError, int32_t, const HalString* details,
                                  const HalString* location, const HalString*, HAL_Bool) {
  const auto text = [](const HalString* s) {
    return s != nullptr && s->str != nullptr ? std::string(s->str, s->len) : std::string();
  };
  const std::string where = text(location);
  if (where.empty()) {
    std::fprintf(stderr, "%s\n", text(details).c_str());
  } else {
    std::fprintf(stderr, "%s at %s: %s\n", isError ? "Error" : "Warning", where.c_str(),
                 text(details).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zynsim;
  // A candump log is the same bytes on every platform: a replay from
  // standard input reads them as they are, and no CR goes before a newline
  // written to standard output or error.
  for (std::FILE* stream : {stdin, stdout, stderr}) zynplatform::UseBinaryMode(stream);
  auto parsed = ParseOptions(argc, argv, ZYNSIM_DEFAULT_LIBRARY);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "zynsim: %s\n", error->c_str());
    return kBadInput;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    CheckedOutput out(stdout, "standard output", false);
    out.write(UsageText(ZYNSIM_DEFAULT_LIBRARY));
    return out.close() ? 0 : kRunFailed;
  }

  // A bad log is refused whole, before anything runs; and the log written
  // is never the one read.
  std::optional<ReplayPlan> plan;
  if (!options.replayPath.empty()) {
    if (!options.logPath.empty() && SameFile(options.replayPath, options.logPath)) {
      std::fprintf(stderr, "zynsim: --log %s is the log being replayed, which it would overwrite\n",
                   options.logPath.c_str());
      return kBadInput;
    }
    try {
      plan = PlanReplay(options.replayPath, options.busNames);
    } catch (const candump::LogError& e) {
      std::fprintf(stderr, "zynsim: %s\n", e.what());
      return kBadInput;
    }
    if (plan->frames.empty()) {
      std::fprintf(stderr,
                   "zynsim: nothing to replay in %s: its %zu frames are error frames, which the "
                   "HAL cannot carry\n",
                   plan->name.c_str(), plan->errorFrames);
      return kBadInput;
    }
  }

  // The HAL first: nothing else touches it before.
  HAL_Initialize(500, 0);

  std::string error;
  ZYNLibDriver* driver = LoadDriver(options.library, error);
  if (driver == nullptr) {
    std::fprintf(stderr, "zynsim: %s\n", error.c_str());
    return kRunFailed;
  }

  // With "--log -" standard output holds the log alone; the rest goes to
  // standard error. Line by line, so that warnings on standard error never
  // split a frame.
  const bool logToStandardOutput = options.logPath == "-";
  if (!logToStandardOutput) zynplatform::WriteLineByLine(stdout);
  CheckedOutput console(logToStandardOutput ? stderr : stdout,
                        logToStandardOutput ? "standard error" : "standard output", false);
  std::unique_ptr<CheckedOutput> log;
  if (!options.logPath.empty()) {
    log = CheckedOutput::Open(options.logPath, error);
    if (!log) {
      std::fprintf(stderr, "zynsim: %s\n", error.c_str());
      return kRunFailed;
    }
  }
  if (options.quiet) {
    HALSIM_SetSendConsoleLine(&printNothing);
    HALSIM_SetSendError(&printNoError);
  } else if (logToStandardOutput) {
    HALSIM_SetSendConsoleLine(&printToStandardError);
    HALSIM_SetSendError(&printErrorToStandardError);
  }

  // The simulation's clock, paused for fast-forward: every stamp zynsim
  // prints counts from here.
  if (!options.realtime) HALSIM_PauseTiming();
  const uint64_t start = WPI_Now();

  SimBus bus;
  if (driver->initialize() == 0) {
    std::fprintf(stderr, "zynsim: the host failed to initialise\n");
    return kRunFailed;
  }
  driver->sendConsoleLine(plan ? "zynsim: replaying a recorded bus"
                               : "zynsim: simulated robot, 4 devices on can0");
  // The driver station enables the robot.
  HALSIM_SetDriverStationEnabled(1);
  HALSIM_SetDriverStationDsAttached(1);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();

  Notes notes([&](const std::string& text) {
    if (!options.quiet) console.writeLine("# " + text);
  });
  TrafficLog traffic(start, options.quiet || logToStandardOutput ? nullptr : &console, log.get());
  const SimBus::ScopedListener trafficListener(bus, [&traffic](const BusFrame& f) { traffic(f); });
  const bool printWarnings = !options.quiet;

  std::optional<DemoRobot> robot;
  std::optional<Replay> replay;
  std::function<void()> run;
  if (plan) {
    replay.emplace(*driver, bus, *plan, start, notes, printWarnings);
    traffic.setRecordedLineOf([&](const BusFrame& f) { return replay->recordedLineOf(f); });
    run = [&, cycles = options.cycles.value_or(replay->wholeCycles())] { replay->run(cycles); };
  } else {
    robot.emplace(*driver, bus, notes, start, printWarnings);
    run = [&, cycles = options.cycles.value_or(DemoRobot::kDefaultCycles)] {
      robot->run(static_cast<int>(cycles));
    };
  }
  if (options.realtime) {
    HALSIM_ResumeTiming();
    run();
  } else {
    RunFastForward(run);
  }
  const auto now = static_cast<uint64_t>(driver->getNow());

  int result = 0;
  if (replay && replay->replayed() == 0) {
    std::fprintf(stderr, "zynsim: no frame of %s was replayed\n", plan->name.c_str());
    result = kRunFailed;
  }
  if (traffic.uncarriable() != 0) {
    notes("%" PRIu64 " frames on the bus that no bus can carry have no line in the log",
          traffic.uncarriable());
  }
  SummaryExtras extras;
  if (robot) extras.busVoltage = robot->busVoltage();
  extras.usage = HostUsageReports();
  console.write(FormatSummary(robot ? robot->devices() : replay->watched(), now, extras));

  const bool logWritten = !log || log->close();
  if (!console.close() || !logWritten) result = kRunFailed;
  return result;
}
