// zynsim - watch ZYNLibWpi work on a simulated robot, or on a recorded bus.
//
// It stands in for the closed device library: it loads libZYNLibWpi.so by
// path with dlopen, takes the driver from getZynLibWpiDriver, and does
// everything through the driver's operation table. The robot around it is
// the framework's desktop simulation, reached through the framework's API
// alone (HAL_, HALSIM_, wpi::util): a simulated CAN bus with simulated
// devices, and a clock stepped from alarm to alarm (or running in real time
// with --realtime). So zynsim runs on the host substitute and on the
// framework's own libwpiHal.so and libwpiutil.so alike.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BusLog.h"
#include "CandumpLog.h"
#include "HalApi.h"
#include "ZYNLibDriver.h"
#include "zynsim/HostExtensions.h"
#include "zynsim/SimBus.h"

namespace {

constexpr uint64_t kCycleMicros = 20'000;
constexpr uint32_t kStatusTimeoutMs = 100;
constexpr int32_t kBus = 0;

struct Options {
  int cycles = -1;  // -1: the scenario's own length
  bool quiet = false;
  bool realtime = false;
  std::string logPath;
  std::string replayPath;
  std::string library = ZYNSIM_DEFAULT_LIBRARY;
};

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: zynsim [options]\n"
               "\n"
               "Runs ZYNLibWpi on a simulated robot and prints the CAN traffic in the\n"
               "candump log format, then a summary per device. It uses only the\n"
               "framework's API, so it runs on the framework's own libwpiHal.so and\n"
               "libwpiutil.so too (put their folder on LD_LIBRARY_PATH).\n"
               "\n"
               "  --cycles N       run N control cycles of 20 ms (default: 150, or the\n"
               "                   length of the replayed log)\n"
               "  --log FILE       also write the traffic to FILE as a candump log\n"
               "  --replay FILE    feed a candump log into the bus instead of the\n"
               "                   built-in devices, at its own timestamps (canN and\n"
               "                   vcanN are bus N)\n"
               "  --realtime       run at wall-clock pace instead of fast-forward\n"
               "  --quiet          print only the summary\n"
               "  --library PATH   the libZYNLibWpi.so to load (default: %s)\n"
               "  --help           show this text\n",
               ZYNSIM_DEFAULT_LIBRARY);
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zynsim: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      std::exit(0);
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--cycles") {
      const char* v = value("--cycles");
      char* end = nullptr;
      const long n = v != nullptr ? std::strtol(v, &end, 10) : 0;
      if (v == nullptr || *end != '\0' || n <= 0 || n > 10'000'000) {
        std::fprintf(stderr, "zynsim: --cycles takes a whole number from 1 to 10000000\n");
        return false;
      }
      options.cycles = static_cast<int>(n);
    } else if (arg == "--log" || arg == "--replay" || arg == "--library") {
      const char* v = value(arg.c_str());
      if (v == nullptr) return false;
      (arg == "--log" ? options.logPath : arg == "--replay" ? options.replayPath : options.library) = v;
    } else {
      std::fprintf(stderr, "zynsim: unknown option '%s' (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// --- traffic on the simulated bus, as candump lines

using zynsim::BusOf;
using zynsim::IdText;

class TrafficPrinter {
 public:
  TrafficPrinter(bool echo, std::FILE* log) : echo_(echo), log_(log) {}
  void operator()(const zynsim::BusFrame& f) const {
    const std::string line = zynsim::formatFrame(zynsim::ToLogFrame(f));
    if (echo_) std::printf("%s\n", line.c_str());
    if (log_ != nullptr) std::fprintf(log_, "%s\n", line.c_str());
  }

 private:
  bool echo_;
  std::FILE* log_;
};

// --- what the caller keeps per device it polls

struct Watched {
  std::string name;
  int32_t deviceType = -1;
  uint32_t statusId = 0;
  int32_t bus = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t lastStamp = 0;
  bool everReceived = false;
  int32_t lastStatus = 0;
};

// A built-in simulated device: answers each control frame with a status
// frame, until it drops off the bus.
struct Device {
  const char* name;
  int32_t deviceType;
  int32_t number;
  uint32_t controlId;
  uint32_t statusId;
  bool fdStatus;
  bool alive = true;
  uint8_t counter = 0;
};

class Caller {
 public:
  Caller(ZYNLibDriver& driver, zynsim::SimBus& bus, const Options& options)
      : d_(driver), bus_(bus), options_(options) {}

  int runScenario() {
    constexpr uint32_t k11 = HAL_CAN_IS_FRAME_11BIT;
    std::vector<Device> devices = {
        {"Drive motor", 1, 1, k11 | 0x201, k11 | 0x181, false},
        {"Arm motor", 0, 2, k11 | 0x202, k11 | 0x182, false},
        {"Wheel encoder", 5, 3, 0x0C0A0203, 0x0C0A0403, false},
        {"ORDO B212 hub", 6, 4, k11 | 0x204, k11 | 0x184, true},
    };
    const int cycles = options_.cycles > 0 ? options_.cycles : 150;
    const int dropCycle = cycles / 2;
    const int burstCycle = 10;

    // The devices: each answers its control frame with a status frame.
    zynsim::SimBus::ScopedListener deviceBehaviour(bus_, [&](const zynsim::BusFrame& f) {
      if (f.origin != zynsim::BusFrame::Origin::kSent) return;
      for (Device& dev : devices) {
        if (!dev.alive || f.messageId != dev.controlId) continue;
        uint8_t status[12] = {dev.counter++, f.data[0], f.length > 1 ? f.data[1] : uint8_t{0},
                              static_cast<uint8_t>(dev.number), 0x5A};
        bus_.inject(f.bus, dev.statusId, status, dev.fdStatus ? 12 : 5,
                    dev.fdStatus ? HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH : 0);
      }
    });

    for (const Device& dev : devices) {
      d_.reportUsage(dev.deviceType, dev.number, kBus);
      watched_.push_back({dev.name, dev.deviceType, dev.statusId, kBus});
    }
    publishSimDevice();

    int32_t status = 0;
    const uint32_t session = d_.canOpenStreamSession(kBus, 0x0C0A0500, 0x1FFFFF00, 16, &status);
    note("stream session %" PRIu32 " open for 0C0A05xx (status %" PRId32 ")", session, status);

    const int32_t notifier = d_.createNotifier();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      if (!d_.waitForNotifierAlarm(notifier, kCycleMicros)) break;
      if (cycle == dropCycle) {
        devices[1].alive = false;
        note("%s drops off the bus", devices[1].name);
      }
      if (cycle == burstCycle) {
        // The encoder dumps its configuration: a burst of frames.
        for (uint8_t i = 0; i < 8; ++i) {
          const uint8_t config[4] = {i, 0x10, 0x20, static_cast<uint8_t>(0x30 + i)};
          bus_.inject(kBus, 0x0C0A0500u + i, config, 4);
        }
      }
      for (size_t i = 0; i < devices.size(); ++i) {
        const uint8_t control[2] = {static_cast<uint8_t>(cycle), static_cast<uint8_t>(i * 16)};
        d_.canSendMessage(kBus, devices[i].controlId, control, 2, 0, &status);
        if (status == 0) ++watched_[i].sent;
      }
      pollAll();
      if (cycle == burstCycle) readSession(session);
      updateSimValues(cycle);
    }
    d_.destroyNotifier(notifier);
    d_.canCloseStreamSession(session);
    finish();
    return 0;
  }

  int runReplay(const std::vector<zynsim::LogFrame>& frames) {
    // Every frame is kept, in file order, even where the log goes back in
    // time.
    const std::vector<uint64_t> stamps = zynsim::ReplayStamps(frames);
    // Poll every bus and ID of the log; collect each bus in a stream session.
    std::map<std::pair<int32_t, uint32_t>, size_t> watchedIndex;
    std::set<int32_t> buses;
    for (const auto& f : frames) {
      const int32_t bus = BusOf(f.interface);
      const uint32_t id = zynsim::MessageIdOf(f);
      buses.insert(bus);
      if (watchedIndex.emplace(std::make_pair(bus, id), watched_.size()).second) {
        watched_.push_back({"can" + std::to_string(bus) + " ID " + IdText(id), -1, id, bus});
      }
    }
    // The log's frames are replayed at their own times, shifted to start one
    // cycle from now.
    const uint64_t first = stamps.empty() ? 0 : stamps.front();
    const uint64_t last = stamps.empty() ? 0 : stamps.back();
    const uint64_t shift = d_.getNow() + kCycleMicros;
    const int cycles = options_.cycles > 0
                           ? options_.cycles
                           : static_cast<int>((last - first) / kCycleMicros) + 2;

    int32_t status = 0;
    std::vector<uint32_t> sessions;
    for (int32_t bus : buses) sessions.push_back(d_.canOpenStreamSession(bus, 0, 0, 4096, &status));
    const int32_t notifier = d_.createNotifier();
    size_t next = 0;
    uint64_t streamed = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      if (!d_.waitForNotifierAlarm(notifier, kCycleMicros)) break;
      const uint64_t now = static_cast<uint64_t>(d_.getNow());
      for (; next < frames.size() && stamps[next] - first + shift <= now; ++next) {
        inject(frames[next], stamps[next] - first + shift);
      }
      pollAll();
      for (uint32_t session : sessions) streamed += drainSession(session);
    }
    d_.destroyNotifier(notifier);
    for (uint32_t session : sessions) d_.canCloseStreamSession(session);
    note("stream sessions saw %" PRIu64 " of %zu replayed frames", streamed, next);
    finish();
    return 0;
  }

 private:
  template <typename... Args>
  void note(const char* format, Args... args) {
    if (options_.quiet) return;
    std::printf("# ");
    std::printf(format, args...);
    std::printf("\n");
  }

  void inject(const zynsim::LogFrame& f, uint64_t at) {
    bus_.injectAt(at, BusOf(f.interface), zynsim::MessageIdOf(f), f.remote ? nullptr : f.data,
                  f.remote ? 0 : f.length, zynsim::FlagsOf(f));
  }

  void pollAll() {
    for (Watched& w : watched_) {
      uint8_t data[64];
      uint8_t length = 0;
      uint64_t stamp = 0;
      int32_t status = 0;
      d_.canReceiveMessageWithTimeout(w.bus, &w.statusId, 0, data, &length, &stamp,
                                      kStatusTimeoutMs, &status);
      if (status == 0 && (!w.everReceived || stamp != w.lastStamp)) {
        ++w.received;
        w.everReceived = true;
        w.lastStamp = stamp;
      }
      if (status != 0 && w.lastStatus == 0 && w.everReceived) {
        char details[128];
        std::snprintf(details, sizeof details, "%s (status frame %s) timed out: %s",
                      w.name.c_str(), IdText(w.statusId).c_str(), d_.getErrorMessage(status));
        note("%s: status %" PRId32 " -> result code %" PRId32, details, status,
             d_.translateStatus(status));
        d_.sendWarning(status, details, !options_.quiet);
      }
      w.lastStatus = status;
    }
  }

  uint32_t drainSession(uint32_t session) {
    StreamItem items[64];
    uint32_t count = 0;
    uint32_t total = 0;
    int32_t status = 0;
    do {
      d_.canReadStreamSession(session, items, 64, &count, &status);
      total += count;
    } while (count == 64);
    return total;
  }

  void readSession(uint32_t session) {
    StreamItem items[16];
    uint32_t count = 0;
    int32_t status = 0;
    d_.canReadStreamSession(session, items, 16, &count, &status);
    note("stream session handed out %" PRIu32 " frames of the burst (status %" PRId32 ")", count,
         status);
    for (uint32_t i = 0; i < count; ++i) {
      note("  %08X len %u stamp %" PRIu32 " first byte %02X", items[i].messageId,
           unsigned{items[i].length}, items[i].timestamp, items[i].data[0]);
    }
  }

  void publishSimDevice() {
    simDevice_ = d_.simCreateDevice("ZYNDemo[0]");
    DriverValue zero{};
    zero.type = kValueTypeInt;
    cycleValue_ = d_.simCreateValue(simDevice_, "cycle", 0, &zero);
    zero.type = kValueTypeDouble;
    voltageValue_ = d_.simCreateValue(simDevice_, "bus voltage", 0, &zero);
  }

  void updateSimValues(int cycle) {
    DriverValue value{};
    value.type = kValueTypeInt;
    const int32_t asInt = cycle;
    std::memcpy(value.payload, &asInt, sizeof asInt);
    d_.simSetValue(cycleValue_, &value);
    value.type = kValueTypeDouble;
    const double volts = 12.6 - 0.002 * cycle;
    std::memcpy(value.payload, &volts, sizeof volts);
    d_.simSetValue(voltageValue_, &value);
  }

  void finish() {
    const uint64_t now = static_cast<uint64_t>(d_.getNow());
    std::printf("\n%-16s %-10s %6s %9s  %-22s %s\n", "device", "status ID", "sent", "received",
                "last status", "age of last frame");
    for (const Watched& w : watched_) {
      char status[40];
      if (w.lastStatus == 0) {
        std::snprintf(status, sizeof status, "0 (ok)");
      } else {
        std::snprintf(status, sizeof status, "%" PRId32 " -> code %" PRId32, w.lastStatus,
                      d_.translateStatus(w.lastStatus));
      }
      char age[32];
      if (w.everReceived) {
        std::snprintf(age, sizeof age, "%.1f ms", static_cast<double>(now - w.lastStamp) / 1000.0);
      } else {
        std::snprintf(age, sizeof age, "never received");
      }
      std::printf("%-16s %-10s %6" PRIu64 " %9" PRIu64 "  %-22s %s\n", w.name.c_str(),
                  IdText(w.statusId).c_str(), w.sent, w.received, status, age);
    }
    if (simDevice_ != 0) {
      DriverValue value{};
      d_.simGetValue(voltageValue_, &value);
      double volts = 0;
      std::memcpy(&volts, value.payload, sizeof volts);
      std::printf("\nsimulation device ZYNDemo[0]: bus voltage %.3f V\n", volts);
      d_.simFreeDevice(simDevice_);
    }
    // Only the host substitute keeps usage reports; elsewhere the line is
    // left out.
    const auto usage = zynsim::HostUsageReports();
    if (usage && !usage->empty()) {
      std::printf("usage reported:");
      for (const auto& u : *usage) std::printf(" %s", u.resource.c_str());
      std::printf("\n");
    }
  }

  ZYNLibDriver& d_;
  zynsim::SimBus& bus_;
  const Options& options_;
  std::vector<Watched> watched_;
  int32_t simDevice_ = 0;
  int32_t cycleValue_ = 0;
  int32_t voltageValue_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything touches the HAL, as on the framework.
  HAL_Initialize(500, 0);
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;

  // A bad log is refused whole, before anything runs.
  std::vector<zynsim::LogFrame> replay;
  if (!options.replayPath.empty()) {
    try {
      replay = zynsim::readLog(options.replayPath);
    } catch (const zynsim::LogError& e) {
      std::fprintf(stderr, "zynsim: %s\n", e.what());
      return 2;
    }
  }

  void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "zynsim: cannot load %s: %s\n", options.library.c_str(), dlerror());
    return 1;
  }
  using GetDriver = ZYNLibDriver* (*)();
  auto getDriver = reinterpret_cast<GetDriver>(dlsym(library, "getZynLibWpiDriver"));
  if (getDriver == nullptr) {
    std::fprintf(stderr, "zynsim: %s has no getZynLibWpiDriver\n", options.library.c_str());
    return 1;
  }
  ZYNLibDriver& driver = *getDriver();

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, &std::fclose);
  if (!options.logPath.empty()) {
    log.reset(std::fopen(options.logPath.c_str(), "w"));
    if (!log) {
      std::fprintf(stderr, "zynsim: cannot write %s\n", options.logPath.c_str());
      return 1;
    }
  }

  // Line by line, so that warnings on standard error never split a frame.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (options.quiet) HALSIM_SetSendConsoleLine([](const HalString*) { return 0; });

  // Enough buses for every interface of a replayed log.
  int32_t buses = zynsim::SimBus::kDefaultBusCount;
  for (const auto& f : replay) buses = std::max(buses, BusOf(f.interface) + 1);
  zynsim::SimBus bus(buses);

  if (driver.initialize() == 0) {
    std::fprintf(stderr, "zynsim: the host failed to initialise\n");
    return 1;
  }
  driver.sendConsoleLine(options.replayPath.empty() ? "zynsim: simulated robot, 4 devices on can0"
                                                    : "zynsim: replaying a recorded bus");
  // The driver station enables the robot.
  HALSIM_SetDriverStationEnabled(1);
  HALSIM_SetDriverStationDsAttached(1);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();

  TrafficPrinter printer(!options.quiet, log.get());
  zynsim::SimBus::ScopedListener traffic(bus, printer);
  Caller caller(driver, bus, options);
  auto run = [&] { return options.replayPath.empty() ? caller.runScenario() : caller.runReplay(replay); };
  if (options.realtime) {
    HALSIM_ResumeTiming();
    return run();
  }

  // Fast-forward: the caller's loop runs on a thread of its own, paced by
  // its notifier; this thread steps the paused clock to each next alarm. A
  // step returns once the caller has taken its cycle and armed the next.
  HALSIM_PauseTiming();
  HALSIM_RestartTiming();
  std::atomic<bool> done{false};
  int result = 0;
  std::thread loop([&] {
    result = run();
    done = true;
  });
  while (!done) {
    const uint64_t next = HALSIM_GetNextNotifierTimeout();
    if (next == UINT64_MAX) {
      // Nothing armed yet (or any more): let the caller get on.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    const uint64_t now = HAL_GetMonotonicTime();
    HALSIM_StepTiming(next > now ? next - now : 0);
  }
  loop.join();
  return result;
}
