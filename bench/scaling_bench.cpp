// How receive throughput grows from one thread to two, each thread with
// CAN IDs of its own: calling the host directly, through one driver that
// both threads share, and (as a control) through a driver of each thread's
// own, which shares nothing with the other thread.
//
// A shared driver that serialised its callers, or wrote memory that the
// other thread's IDs use, grows less than the control. The threads' IDs are
// interleaved (one thread takes the even ones, the other the odd ones, so
// their frames lie side by side in the driver's cache) or in halves (each
// thread takes a block of its own). On a shared virtual machine the speed
// drifts from one second to the next, so each ratio is taken from a
// one-thread and a two-thread run made back to back, and the median over
// many such pairs is reported.
//
//   zyn_scaling [TRIALS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "NullHost.h"
#include "ZynLibWpiDriver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWindow = std::chrono::milliseconds(20);
constexpr size_t kIds = 200;

enum class Path { kHost, kSharedDriver, kOwnDrivers };
enum class Layout { kInterleaved, kHalves };

struct Setup {
  zyntest::NullHost host;
  std::vector<uint32_t> ids;
  zynlib::ZynLibWpiDriver drivers[2];

  Setup() {
    for (size_t i = 0; i < kIds; ++i) ids.push_back(static_cast<uint32_t>(0x02050000 + i * 0x41));
    uint8_t data[64];
    uint8_t length;
    uint64_t stamp;
    int32_t status;
    for (auto& driver : drivers) {
      for (size_t i = 0; i < kIds; ++i) {
        driver.canReceiveNewMessage(busOf(i), ids[i], data, &length, &stamp, &status);
      }
    }
  }
  static int32_t busOf(size_t i) { return static_cast<int32_t>(i & 3); }
};

// Receives per second over one window, on `threads` threads.
double throughput(Setup& setup, Path path, Layout layout, int threads) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ZYNLibDriver& driver = setup.drivers[path == Path::kOwnDrivers ? t : 0];
      uint8_t data[64];
      uint8_t length = 0;
      uint64_t stamp = 0;
      int32_t status = 0;
      long done = 0;
      while (!go.load(std::memory_order_acquire)) {
      }
      // Thread t's IDs: t, t + 2, t + 4, ... or one half of them all.
      const size_t first = layout == Layout::kInterleaved ? static_cast<size_t>(t)
                                                          : static_cast<size_t>(t) * kIds / 2;
      const size_t step = layout == Layout::kInterleaved ? 2 : 1;
      const size_t end = layout == Layout::kInterleaved ? kIds : first + kIds / 2;
      for (size_t i = first; !stop.load(std::memory_order_relaxed); ++done) {
        if (path == Path::kHost) {
          HalTimedFrame timed{};
          HAL_CAN_ReceiveMessage(Setup::busOf(i), setup.ids[i], &timed, &status);
        } else {
          driver.canReceiveMessage(Setup::busOf(i), &setup.ids[i], 0, data, &length, &stamp,
                                   &status);
        }
        i += step;
        if (i >= end) i = first;
      }
      total.fetch_add(done);
    });
  }
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(kWindow);
  stop.store(true);
  const auto end = Clock::now();
  for (auto& w : workers) w.join();
  return static_cast<double>(total.load()) / std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double quartile(std::vector<double> v, int q) {
  std::sort(v.begin(), v.end());
  return v[v.size() * static_cast<size_t>(q) / 4];
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything touches the HAL, as on the framework.
  HAL_Initialize(500, 0);
  const int trials = argc > 1 ? std::atoi(argv[1]) : 40;
  Setup setup;
  const Path paths[] = {Path::kHost, Path::kSharedDriver, Path::kOwnDrivers};
  std::printf(
      "| 2 threads vs 1, different IDs | IDs | host | shared driver | drivers of their "
      "own (control) | shared driver / host | target | met | shared driver / own "
      "drivers |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---|---:|\n");
  for (const bool hostFails : {false, true}) {
    setup.host.receiveStatus = hostFails ? -44087 : 0;
    for (const Layout layout : {Layout::kInterleaved, Layout::kHalves}) {
      std::vector<double> ratios[3];
      std::vector<double> sharedVsHost;
      std::vector<double> sharedVsOwn;
      for (int trial = 0; trial < trials; ++trial) {
        double r[3];
        for (int p = 0; p < 3; ++p) {
          const double one = throughput(setup, paths[p], layout, 1);
          r[p] = throughput(setup, paths[p], layout, 2) / one;
          ratios[p].push_back(r[p]);
        }
        sharedVsHost.push_back(r[1] / r[0]);
        sharedVsOwn.push_back(r[1] / r[2]);
      }
      const double relative = median(sharedVsHost);
      std::printf(
          "| %s | %s | %.2fx | %.2fx | %.2fx | %.2f (%.2f to %.2f) | 0.9 | %s | %.2f (%.2f to "
          "%.2f) |\n",
          hostFails ? "cached fallback" : "fresh receive",
          layout == Layout::kInterleaved ? "interleaved" : "in halves", median(ratios[0]),
          median(ratios[1]), median(ratios[2]), relative, quartile(sharedVsHost, 1),
          quartile(sharedVsHost, 3), relative >= 0.9 ? "yes" : "no", median(sharedVsOwn),
          quartile(sharedVsOwn, 1), quartile(sharedVsOwn, 3));
    }
  }
  std::printf(
      "\nMedians of %d back-to-back pairs of %lld ms runs (interquartile ranges in "
      "brackets).\n",
      trials, static_cast<long long>(kWindow.count()));
  return 0;
}
