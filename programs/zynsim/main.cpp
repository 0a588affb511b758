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
// the process's signals, standard output and HAL (Process.h), the HAL's
// printing (HalPrinters.h), the demo robot (DemoRobot.h) or the replay of a
// log (Replay.h), the traffic written as a candump log (TrafficLog.h) to
// checked outputs (CheckedOutput.h), the fast-forward clock (FastForward.h)
// and the summary (Summary.h).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "CheckedOutput.h"
#include "DemoRobot.h"
#include "FastForward.h"
#include "HalApi.h"
#include "HalPrinters.h"
#include "LoadedDriver.h"
#include "Notes.h"
#include "Options.h"
#include "Process.h"
#include "Replay.h"
#include "Summary.h"
#include "TrafficLog.h"
#include "zynsim/HostExtensions.h"
#include "zynplatform/Platform.h"
#include "zynsim/SimBus.h"

namespace {

constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;

// The driver's bus trace, which the library starts on its own when this
// variable names a file.
constexpr const char* kTraceVariable = "ZYNLIBWPI_CANLOG";

}  // namespace

int main(int argc, char** argv) {
  using namespace zynsim;
  // A candump log is the same bytes on every platform: a replay from
  // standard input reads them as they are, and no CR goes before a newline
  // written to standard output or error.
  for (std::FILE* stream : {stdin, stdout, stderr}) zynplatform::UseBinaryMode(stream);
  // Standard error unbuffered, as C has it: wine's C runtime buffers it when
  // it is a file, and its lines would then come after later ones written
  // to the same file through standard output.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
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

  // A bad log is refused whole, before anything runs; and nothing this run
  // writes is a file it reads or another writer writes. Nothing is opened
  // for writing before these checks.
  // The trace's path as the driver reads it: from the process's environment.
  const std::optional<std::string> tracePath = zynplatform::EnvironmentVariable(kTraceVariable);
  if (const std::string refusal =
          RefusedOutputs(options.replayPath, options.logPath, kTraceVariable,
                         tracePath ? tracePath->c_str() : nullptr);
      !refusal.empty()) {
    std::fprintf(stderr, "zynsim: %s\n", refusal.c_str());
    return kBadInput;
  }
  std::optional<ReplayPlan> plan;
  if (!options.replayPath.empty()) {
    try {
      plan = PlanReplay(options.replayPath, options.busNames);
    } catch (const candump::LogError& e) {
      std::fprintf(stderr, "zynsim: %s\n", e.what());
      return kBadInput;
    }
    if (plan->frames.empty()) {
      const bool one = plan->errorFrames == 1;
      std::fprintf(stderr,
                   "zynsim: nothing to replay in %s: its %zu %s, which the HAL cannot carry\n",
                   plan->name.c_str(), plan->errorFrames,
                   one ? "frame is an error frame" : "frames are error frames");
      return kBadInput;
    }
  }

  // From here a signal or a closed pipe ends the run after its cycle.
  CatchStopSignals();

  // With "--log -" standard output holds the log alone: the log keeps the
  // stream, and standard output goes to standard error with everything else
  // (notes, summary, the HAL's own lines).
  const bool logToStandardOutput = options.logPath == "-";
  std::string error;
  std::unique_ptr<CheckedOutput> log;
  if (logToStandardOutput) {
    std::FILE* kept = TakeStandardOutput(error);
    if (kept == nullptr) {
      std::fprintf(stderr, "zynsim: %s\n", error.c_str());
      return kRunFailed;
    }
    log = std::make_unique<CheckedOutput>(kept, "standard output", true);
  }
  // Line by line, so that warnings on standard error never split a line
  // and, under "--log -", what others print there keeps its order.
  zynplatform::WriteLineByLine(stdout);
  CheckedOutput console(logToStandardOutput ? stderr : stdout,
                        logToStandardOutput ? "standard error" : "standard output", false);

  // Which HAL runs, before the HAL says anything itself: a wrong
  // LD_LIBRARY_PATH shows at once.
  const std::string hal = LoadedHalPath();
  console.writeLine("zynsim: HAL loaded from " + (hal.empty() ? "an unknown file" : hal));

  // The HAL first: nothing else touches it before.
  if (options.quiet) HAL_SetShowExtensionsNotFoundMessages(0);
  HAL_Initialize(500, 0);

  ZYNLibDriver* driver = LoadDriver(options.library, error);
  if (driver == nullptr) {
    std::fprintf(stderr, "zynsim: %s\n", error.c_str());
    return kRunFailed;
  }

  if (!options.logPath.empty() && !logToStandardOutput) {
    // A file written in real time is written line by line, for a reader
    // that follows it.
    log = CheckedOutput::Open(options.logPath, error,
                              options.realtime ? 0 : CheckedOutput::kBlockBytes);
    if (!log) {
      std::fprintf(stderr, "zynsim: %s\n", error.c_str());
      return kRunFailed;
    }
  }
  SetHalPrinting(options.quiet         ? HalPrinting::kQuiet
                 : logToStandardOutput ? HalPrinting::kToStandardError
                                       : HalPrinting::kAsTheHalDoes);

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
  // A signal, or an output that can take no more (a reader that went away,
  // a full disk): the run ends after its cycle.
  const auto stopAsked = [&] {
    return StopSignal() != 0 || console.failed() || (log && log->failed());
  };

  std::optional<DemoRobot> robot;
  std::optional<Replay> replay;
  std::function<void()> run;
  if (plan) {
    replay.emplace(*driver, bus, *plan, start, notes, printWarnings);
    replay->stopWhen(stopAsked);
    traffic.setRecordedLineOf([&](const BusFrame& f) { return replay->recordedLineOf(f); });
    run = [&, cycles = options.cycles.value_or(replay->wholeCycles())] { replay->run(cycles); };
  } else {
    robot.emplace(*driver, bus, notes, start, printWarnings);
    robot->stopWhen(stopAsked);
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
  if (const int signal = StopSignal(); signal != 0) {
    const int64_t cycles = robot ? robot->cyclesRun() : replay->cyclesRun();
    std::fprintf(stderr, "zynsim: stopped by %s after %" PRId64 " cycles\n",
                 SignalName(signal).c_str(), cycles);
    result = 128 + signal;
  }
  return result;
}
