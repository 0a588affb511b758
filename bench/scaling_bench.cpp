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
// many such pairs is reported. The threads live through every run, and each
// receives its IDs once before it is timed, as a robot's polling threads do.
//
//   zyn_scaling [TRIALS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "NullHost.h"
#include "testing/ZynLibWpiTesting.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWindow = std::chrono::milliseconds(20);
constexpr size_t kIds = 200;

enum class Path { kHost, kSharedDriver, kOwnDrivers };
enum class Layout { kInterleaved, kHalves };

struct Setup {
  zyntest::NullHost host;
  std::vector<uint32_t> ids;
  zynlib::OwnedDriver drivers[2] = {zynlib::NewDriver(), zynlib::NewDriver()};

  Setup() {
    for (size_t i = 0; i < kIds; ++i) ids.push_back(static_cast<uint32_t>(0x02050000 + i * 0x41));
  }
  static int32_t busOf(size_t i) { return static_cast<int32_t>(i & 3); }
};

// Thread t's IDs: t, t + 2, t + 4, ... or one half of them all.
struct Share {
  size_t first;
  size_t step;
  size_t end;
};
Share shareOf(Layout layout, int t) {
  if (layout == Layout::kInterleaved) return {static_cast<size_t>(t), 2, kIds};
  const size_t first = static_cast<size_t>(t) * kIds / 2;
  return {first, 1, first + kIds / 2};
}

// Two threads that live through every run, as a robot's polling threads do:
// the driver caches an ID in a lane of the thread that first received it, so
// each thread receives its own IDs once before it is timed.
class Pollers {
 public:
  Pollers() {
    for (int t = 0; t < 2; ++t) threads_.emplace_back([this, t] { loop(t); });
  }
  ~Pollers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  Pollers(const Pollers&) = delete;
  Pollers& operator=(const Pollers&) = delete;

  // Runs task(t) on threads 0 to count - 1 at once and waits for them.
  void run(int count, const std::function<void(int)>& task) {
    std::unique_lock lock(mutex_);
    task_ = task;
    count_ = count;
    finished_ = 0;
    ++generation_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return finished_ == count; });
  }

 private:
  void loop(int t) {
    long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (t >= count_) continue;
      const std::function<void(int)> task = task_;
      lock.unlock();
      task(t);
      lock.lock();
      ++finished_;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void(int)> task_;
  int count_ = 0;
  int finished_ = 0;
  long generation_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// Each thread receives its share of the IDs once, through the shared driver
// and through its own.
void prime(Setup& setup, Pollers& pollers, Layout layout) {
  pollers.run(2, [&](int t) {
    const Share share = shareOf(layout, t);
    uint8_t data[64];
    uint8_t length;
    uint64_t stamp;
    int32_t status;
    for (ZYNLibDriver* driver : {setup.drivers[0].get(), setup.drivers[t].get()}) {
      for (size_t i = share.first; i < share.end; i += share.step) {
        driver->canReceiveNewMessage(Setup::busOf(i), setup.ids[i], data, &length, &stamp, &status);
      }
    }
  });
}

// Receives per second over one window, on `threads` threads.
double throughput(Setup& setup, Pollers& pollers, Path path, Layout layout, int threads) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  Clock::time_point start;
  Clock::time_point end;
  std::thread timer([&] {
    start = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kWindow);
    stop.store(true);
    end = Clock::now();
  });
  pollers.run(threads, [&](int t) {
    ZYNLibDriver& driver = *setup.drivers[path == Path::kOwnDrivers ? t : 0];
    uint8_t data[64];
    uint8_t length = 0;
    uint64_t stamp = 0;
    int32_t status = 0;
    long done = 0;
    while (!go.load(std::memory_order_acquire)) {
    }
    const Share share = shareOf(layout, t);
    for (size_t i = share.first; !stop.load(std::memory_order_relaxed); ++done) {
      if (path == Path::kHost) {
        HalTimedFrame timed{};
        HAL_CAN_ReceiveMessage(Setup::busOf(i), setup.ids[i], &timed, &status);
      } else {
        driver.canReceiveMessage(Setup::busOf(i), &setup.ids[i], 0, data, &length, &stamp, &status);
      }
      i += share.step;
      if (i >= share.end) i = share.first;
    }
    total.fetch_add(done);
  });
  timer.join();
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
  Pollers pollers;
  const Path paths[] = {Path::kHost, Path::kSharedDriver, Path::kOwnDrivers};
  std::printf(
      "| 2 threads vs 1, different IDs | IDs | host | shared driver | drivers of their "
      "own (control) | shared driver / host | target | met | shared driver / own "
      "drivers |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---|---:|\n");
  for (const bool hostFails : {false, true}) {
    for (const Layout layout : {Layout::kInterleaved, Layout::kHalves}) {
      Setup setup;
      prime(setup, pollers, layout);
      setup.host.receiveStatus = hostFails ? -44087 : 0;
      std::vector<double> ratios[3];
      std::vector<double> sharedVsHost;
      std::vector<double> sharedVsOwn;
      for (int trial = 0; trial < trials; ++trial) {
        double r[3];
        for (int p = 0; p < 3; ++p) {
          const double one = throughput(setup, pollers, paths[p], layout, 1);
          r[p] = throughput(setup, pollers, paths[p], layout, 2) / one;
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
