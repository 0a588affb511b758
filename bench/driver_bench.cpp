// The driver's cost per operation, through its operation table, against a
// host whose CAN callbacks answer at once. Each driver figure has a twin that
// makes the direct host call it wraps, in the same run.
//
// Names: Host/... is the direct call, Driver/... the slot; /N is the number
// of (bus, ID) keys in the frame cache, cycled through call by call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NullHost.h"
#include "testing/ZynLibWpiTesting.h"

namespace {

using zyntest::NullHost;

// A robot program runs many threads, and some paths of the C and C++
// libraries (shared reference counts among them) are cheaper while a process
// has only one. A thread started and joined before the first benchmark puts
// every figure on the path a robot program takes.
const bool gMultiThreaded = [] {
  std::thread([] {}).join();
  return true;
}();

// Keys spread over four buses and the 29-bit ID space, as a robot's are.
std::vector<uint32_t> idsFor(int64_t count) {
  std::vector<uint32_t> ids;
  for (int64_t i = 0; i < count; ++i) ids.push_back(static_cast<uint32_t>(0x02050000 + i * 0x41));
  return ids;
}

class Bench {
 public:
  explicit Bench(int64_t cachedIds) : ids(idsFor(cachedIds)) {
    ZYNLibDriver* d = impl.get();
    benchmark::DoNotOptimize(d);  // calls go through the table, as the caller's do
    driver = d;
    host().receiveStatus = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      driver->canReceiveNewMessage(busOf(i), ids[i], data, &length, &stamp, &status);
    }
  }

  static int32_t busOf(size_t i) { return static_cast<int32_t>(i & 3); }
  NullHost& host() { return null; }

  NullHost null;
  zynlib::OwnedDriver impl = zynlib::NewDriver();
  ZYNLibDriver* driver = nullptr;
  std::vector<uint32_t> ids;
  uint8_t data[64] = {};
  uint8_t length = 0;
  uint64_t stamp = 0;
  int32_t status = 0;
};

void CacheSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1, 100, 1'000, 10'000}) b->Arg(n);
}

// --- send

void Host_Send(benchmark::State& state) {
  Bench b(1);
  HalFrame frame{};
  frame.length = 8;
  for (auto _ : state) {
    HAL_CAN_SendMessage(0, 0x201, &frame, 0, &b.status);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Host_Send);

// The HAL's clock, which a traced send reads for its stamp.
void Host_Now(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) benchmark::DoNotOptimize(WPI_Now());
}
BENCHMARK(Host_Now);

void Driver_Send(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) {
    b.driver->canSendMessage(0, 0x201, b.data, 8, 0, &b.status);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Driver_Send);

// --- receive

void Host_Receive(benchmark::State& state) {
  Bench b(state.range(0));
  b.host().receiveStatus = state.range(1) != 0 ? -44087 : 0;
  size_t i = 0;
  for (auto _ : state) {
    HalTimedFrame timed{};
    HAL_CAN_ReceiveMessage(Bench::busOf(i), b.ids[i], &timed, &b.status);
    benchmark::DoNotOptimize(timed);
    if (++i == b.ids.size()) i = 0;
  }
}
BENCHMARK(Host_Receive)->ArgNames({"ids", "fails"})->ArgsProduct({{1, 100, 1'000, 10'000}, {0, 1}});

template <int kSlot, bool kHostFails>
void Driver_Receive(benchmark::State& state) {
  Bench b(state.range(0));
  b.host().receiveStatus = kHostFails ? -44087 : 0;
  size_t i = 0;
  for (auto _ : state) {
    const int32_t bus = Bench::busOf(i);
    switch (kSlot) {
      case 2:
        b.driver->canReceiveMessage(bus, &b.ids[i], 0, b.data, &b.length, &b.stamp, &b.status);
        break;
      case 3:
        b.driver->canReceiveMessageWithTimeout(bus, &b.ids[i], 0, b.data, &b.length, &b.stamp, 100,
                                               &b.status);
        break;
      default:
        b.driver->canReceiveNewMessage(bus, b.ids[i], b.data, &b.length, &b.stamp, &b.status);
    }
    benchmark::ClobberMemory();
    if (++i == b.ids.size()) i = 0;
  }
}
BENCHMARK(Driver_Receive<2, false>)->Name("Driver_ReceiveFresh")->Apply(CacheSizes);
BENCHMARK(Driver_Receive<2, true>)->Name("Driver_ReceiveCached")->Apply(CacheSizes);
BENCHMARK(Driver_Receive<3, true>)->Name("Driver_ReceiveWithTimeout")->Apply(CacheSizes);
BENCHMARK(Driver_Receive<4, false>)->Name("Driver_ReceiveNew")->Apply(CacheSizes);

// --- the bus trace, on: each call sends or receives one frame, which the
// caller's thread puts into the trace's ring while the writer thread empties
// it. The ring has the driver's default size, 4096 frames. Every 4096 calls
// the clock stops while the trace is finished and started again, so that no
// frame is ever dropped (a drop costs less than a frame traced).
class TracedBench {
 public:
  explicit TracedBench(benchmark::State& state) : state_(state) { start(); }
  ~TracedBench() { zynlib::FinishBusTrace(); }
  void afterCall() {
    if (++calls_ < kRing) return;
    state_.PauseTiming();
    zynlib::FinishBusTrace();
    start();
    calls_ = 0;
    state_.ResumeTiming();
  }

 private:
  static constexpr size_t kRing = 4096;
  void start() {
    if (!zynlib::StartBusTrace("/dev/null", kRing)) state_.SkipWithError("trace did not start");
  }
  benchmark::State& state_;
  size_t calls_ = 0;
};

void Driver_SendTraced(benchmark::State& state) {
  Bench b(1);
  TracedBench trace(state);
  for (auto _ : state) {
    b.driver->canSendMessage(0, 0x201, b.data, 8, 0, &b.status);
    benchmark::ClobberMemory();
    trace.afterCall();
  }
}
BENCHMARK(Driver_SendTraced);

void Driver_ReceiveFreshTraced(benchmark::State& state) {
  Bench b(1);
  b.host().receiveStatus = 0;
  TracedBench trace(state);
  for (auto _ : state) {
    b.driver->canReceiveMessage(0, &b.ids[0], 0, b.data, &b.length, &b.stamp, &b.status);
    benchmark::ClobberMemory();
    trace.afterCall();
  }
}
BENCHMARK(Driver_ReceiveFreshTraced);

// The floor under any guarded cache: one uncontended lock and unlock.
void Plain_MutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(Plain_MutexLockUnlock);

// --- stream read of 64 messages

void Host_StreamRead64(benchmark::State& state) {
  Bench b(1);
  b.host().streamCount = 64;
  std::vector<HalStreamFrame> buffer(64);
  uint32_t count = 0;
  for (auto _ : state) {
    HAL_CAN_ReadStreamSession(1, buffer.data(), 64, &count, &b.status);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Host_StreamRead64);

// What any caller has to do with 64 host records: the plain conversion.
void Plain_ConvertLoop64(benchmark::State& state) {
  std::vector<HalStreamFrame> in(64);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i].messageId = static_cast<uint32_t>(i);
    in[i].timed.frame.length = 8;
  }
  std::vector<StreamItem> out(64);
  for (auto _ : state) {
    for (size_t i = 0; i < 64; ++i) {
      const uint8_t length = in[i].timed.frame.length > 64 ? 64 : in[i].timed.frame.length;
      out[i].messageId = in[i].messageId;
      out[i].length = length;
      out[i].timestamp = static_cast<uint32_t>(in[i].timed.timestamp);
      std::memcpy(out[i].data, in[i].timed.frame.data, length);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Plain_ConvertLoop64);

void Driver_StreamRead64(benchmark::State& state) {
  Bench b(1);
  b.host().streamCount = 64;
  const uint32_t session = b.driver->canOpenStreamSession(0, 0, 0, 64, &b.status);
  std::vector<StreamItem> items(64);
  uint32_t count = 0;
  for (auto _ : state) {
    b.driver->canReadStreamSession(session, items.data(), 64, &count, &b.status);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Driver_StreamRead64);

// --- simulation values and diagnostics

// A simulation value for the set and get benchmarks.
int32_t benchValue() {
  static const HalValue initial{{0}, /*type=*/8, 0};  // an int, 0
  static const int32_t value =
      HAL_CreateSimValue(HAL_CreateSimDevice("Bench[0]"), "value", 0, &initial);
  return value;
}

void Host_SimSetGet(benchmark::State& state) {
  Bench b(1);
  const int32_t handle = benchValue();
  HalValue value{};
  for (auto _ : state) {
    HAL_SetSimValue(handle, &value);
    HAL_GetSimValue(handle, &value);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Host_SimSetGet);

void Driver_SimSetGet(benchmark::State& state) {
  Bench b(1);
  const int32_t handle = benchValue();
  DriverValue value{};
  value.type = kValueTypeDouble;
  for (auto _ : state) {
    b.driver->simSetValue(handle, &value);
    b.driver->simGetValue(handle, &value);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Driver_SimSetGet);

void Host_SendError(benchmark::State& state) {
  Bench b(1);
  const HalString details{"device 3 timed out", 18};
  const HalString empty{"", 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(HAL_SendError(0, -1154, &details, &empty, &empty, 1));
  }
}
BENCHMARK(Host_SendError);

void Driver_SendWarning(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.driver->sendWarning(-1154, "device 3 timed out", true));
  }
}
BENCHMARK(Driver_SendWarning);

void Host_GetErrorMessage(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) benchmark::DoNotOptimize(HAL_GetErrorMessage(-1154));
}
BENCHMARK(Host_GetErrorMessage);

void Driver_GetErrorMessage(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) benchmark::DoNotOptimize(b.driver->getErrorMessage(-1154));
}
BENCHMARK(Driver_GetErrorMessage);

void Driver_TranslateStatus(benchmark::State& state) {
  Bench b(1);
  int32_t code = -1154;
  for (auto _ : state) {
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(b.driver->translateStatus(code));
  }
}
BENCHMARK(Driver_TranslateStatus);

void Host_ReportUsage(benchmark::State& state) {
  Bench b(1);
  const HalString resource{"ZYN_KESTREL_TORV[1,0]", 21};
  const HalString empty{"", 0};
  for (auto _ : state) {
    HAL_ReportUsage(&resource, &empty);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Host_ReportUsage);

void Driver_ReportUsage(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) {
    b.driver->reportUsage(1, 1, 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Driver_ReportUsage);

}  // namespace

// BENCHMARK_MAIN, with the HAL initialised before anything touches it.
int main(int argc, char** argv) {
  HAL_Initialize(500, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
