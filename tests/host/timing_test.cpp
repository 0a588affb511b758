// The substitute's clock, notifiers and timing controls, through the
// framework's calls (HAL_ notifiers, HALSIM_ timing, wpi::util) and, where
// only the inside can tell, the signal objects behind them.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "HalApi.h"
#include "SimTiming.h"
#include "zynhost/ClockAndSignals.h"

namespace zyntest {
namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

class HostTimingTest : public testing::Test {
 protected:
  ~HostTimingTest() override {
    for (int32_t n : notifiers_) HAL_DestroyNotifier(n);
  }

  int32_t notifier() {
    int32_t status = 0;
    const int32_t handle = HAL_CreateNotifier(&status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(handle, 0);
    notifiers_.push_back(handle);
    return handle;
  }

  static void arm(int32_t n, uint64_t time, uint64_t interval, bool absolute, bool ack = false) {
    int32_t status = 0;
    HAL_SetNotifierAlarm(n, time, interval, absolute, ack, &status);
    EXPECT_EQ(status, 0);
  }

  static bool signalled(int32_t n) { return zynhost::signal::IsSet(n); }

  uint64_t start() const { return timing.start(); }

  ScopedPausedTiming timing;

 private:
  std::vector<int32_t> notifiers_;
};

// --- the clock

TEST_F(HostTimingTest, APausedClockMovesOnlyWhenStepped) {
  EXPECT_TRUE(HALSIM_IsTimingPaused());
  EXPECT_EQ(WPI_Now(), start());
  EXPECT_EQ(HAL_GetMonotonicTime(), start());
  HALSIM_StepTiming(250);
  EXPECT_EQ(WPI_Now(), start() + 250);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "no alarm is armed";
}

TEST_F(HostTimingTest, RestartingChangesNeitherTheClockNorThePause) {
  HALSIM_StepTiming(250);
  HALSIM_RestartTiming();
  EXPECT_EQ(WPI_Now(), start() + 250);
  EXPECT_TRUE(HALSIM_IsTimingPaused());
  HALSIM_ResumeTiming();
  HALSIM_RestartTiming();
  EXPECT_FALSE(HALSIM_IsTimingPaused());
  EXPECT_GE(WPI_Now(), start() + 250);
}

TEST_F(HostTimingTest, ResumingContinuesFromTheFrozenValue) {
  HALSIM_StepTiming(5'000'000);
  const uint64_t frozen = WPI_Now();
  HALSIM_ResumeTiming();
  const uint64_t resumed = WPI_Now();
  EXPECT_GE(resumed, frozen);
  EXPECT_LT(resumed - frozen, 1'000'000u) << "continues, does not jump to the steady clock";
  EXPECT_TRUE(eventually([resumed] { return WPI_Now() > resumed; })) << "and runs";
  HALSIM_PauseTiming();
  const uint64_t paused = WPI_Now();
  EXPECT_EQ(WPI_Now(), paused) << "frozen again";
}

// The framework's offset is signed and wraps: a step past the clock's end
// starts it again from the bottom.
TEST_F(HostTimingTest, StepsWrapPastTheClocksEnd) {
  HALSIM_StepTimingAsync(UINT64_MAX - start());
  EXPECT_EQ(WPI_Now(), UINT64_MAX);
  HALSIM_StepTimingAsync(3);
  EXPECT_EQ(WPI_Now(), 2u);
  HALSIM_StepTimingAsync(start() - 2);
  EXPECT_EQ(WPI_Now(), start()) << "round the whole range";

  HALSIM_ResumeTiming();
  const uint64_t before = WPI_Now();
  HALSIM_StepTimingAsync(uint64_t{1} << 63);
  HALSIM_StepTimingAsync(uint64_t{1} << 63);
  EXPECT_LT(WPI_Now() - before, 60'000'000u) << "a running clock wraps the same way";
}

TEST_F(HostTimingTest, ARunningClockAdvancesInRealTime) {
  HALSIM_ResumeTiming();
  EXPECT_FALSE(HALSIM_IsTimingPaused());
  const uint64_t before = WPI_Now();
  EXPECT_GE(before, start());
  EXPECT_TRUE(eventually([before] { return WPI_Now() > before; }));
}

// Pauses and resumes race the reads; neither clock read may ever go back.
// A pause landing between a read's look at the clock's state and its look
// at the steady clock would freeze the clock below what that read returns.
TEST_F(HostTimingTest, TwoReadsOnOneThreadNeverGoBackwards) {
  constexpr int kToggles = 1'000'000;
  HALSIM_ResumeTiming();
  std::atomic<bool> done{false};
  std::atomic<int> toggles{0};
  std::thread toggler([&] {
    while (!done.load()) {
      HALSIM_PauseTiming();
      HALSIM_ResumeTiming();
      ++toggles;
    }
  });
  ASSERT_TRUE(eventually([&] { return toggles.load() > 0; }));
  int backwards = 0;
  long reads = 0;
  uint64_t last = WPI_Now();
  while (toggles.load() < kToggles) {
    const uint64_t now = (++reads % 2 == 0) ? WPI_Now() : HAL_GetMonotonicTime();
    if (now < last) ++backwards;
    last = now;
  }
  done = true;
  toggler.join();
  EXPECT_EQ(backwards, 0) << "in " << reads << " reads";
}

// --- steps and alarms

TEST_F(HostTimingTest, StepsFireWhatFallsDueInTimeOrder) {
  const int32_t early = notifier();
  const int32_t late = notifier();
  arm(late, start() + 300, 0, /*absolute=*/true);
  arm(early, 100, 0, /*absolute=*/false);  // relative: start() + 100
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), start() + 100);
  HALSIM_StepTimingAsync(150);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), start() + 300) << "only the early one fired";
  EXPECT_TRUE(WPI_WaitForObject(early)) << "signalled, so the wait returns at once";
  HALSIM_StepTimingAsync(150);
  EXPECT_TRUE(WPI_WaitForObject(late));
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "one-shot alarms are done";
}

// wpiutil offers each call in a C form and a C++ form: the same clock, the
// same wait. (The project calls the C forms; the framework's C++ programs
// the others.)
TEST_F(HostTimingTest, TheCAndCppFormsAreOneClockAndOneWait) {
  HALSIM_StepTiming(40);
  EXPECT_EQ(WPI_Now(), wpi::util::Now());
  EXPECT_EQ(WPI_Now(), start() + 40);
  const int32_t n = notifier();
  arm(n, 10, 0, /*absolute=*/false);
  HALSIM_StepTimingAsync(10);
  EXPECT_TRUE(wpi::util::WaitForObject(n)) << "signalled; auto-reset by this wait";
  arm(n, 10, 0, /*absolute=*/false, /*ack=*/true);
  HALSIM_StepTimingAsync(10);
  EXPECT_EQ(WPI_WaitForObject(static_cast<WPI_Handle>(n)), 1);
  HAL_DestroyNotifier(n);
  EXPECT_EQ(WPI_WaitForObject(static_cast<WPI_Handle>(n)), 0) << "destroyed";
  EXPECT_FALSE(wpi::util::WaitForObject(n));
}

// StepTiming stops at each alarm until the notifier's owner has
// acknowledged it, so the owner sees the clock at the alarm's time.
TEST_F(HostTimingTest, StepTimingRunsInLockstepWithTheNotifiersOwner) {
  const int32_t n = notifier();
  arm(n, 10, 0, false);
  // The owner wakes twice; it re-arms with ack the first time, without the
  // second time.
  auto owner = std::async(std::launch::async, [n] {
    std::vector<uint64_t> seen;
    for (int i = 0; i < 2 && WPI_WaitForObject(n); ++i) {
      seen.push_back(WPI_Now());
      arm(n, 10, 0, false, /*ack=*/i == 0);
    }
    return seen;
  });
  auto first = std::async(std::launch::async, [] { HALSIM_StepTiming(15); });
  ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(HALSIM_GetNextNotifierTimeout(), start() + 20) << "re-armed before the step ended";

  auto second = std::async(std::launch::async, [] { HALSIM_StepTiming(10); });
  ASSERT_EQ(owner.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(owner.get(), (std::vector<uint64_t>{start() + 10, start() + 20}));
  // The second signal is still unacknowledged, so the step is still waiting
  // at start() + 20; an acknowledgement lets it finish.
  int32_t status = 0;
  HAL_CancelNotifierAlarm(n, /*ack=*/1, &status);
  ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(WPI_Now(), start() + 25);
}

// A step of 0 waits for the acknowledgements still pending, and fires
// nothing and moves nothing.
TEST_F(HostTimingTest, StepTimingZeroOnlyWaitsForPendingAcknowledgements) {
  const int32_t pending = notifier();
  const int32_t next = notifier();
  arm(pending, 10, 0, false);
  HALSIM_StepTimingAsync(10);  // signalled, not yet acknowledged
  arm(next, 1, 0, false);      // due one microsecond from now
  ASSERT_TRUE(signalled(pending));

  std::atomic<bool> returned{false};
  auto step = std::async(std::launch::async, [&] {
    HALSIM_StepTiming(0);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "returned before the acknowledgement";
  int32_t status = 0;
  HAL_CancelNotifierAlarm(pending, /*ack=*/1, &status);
  ASSERT_EQ(step.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(WPI_Now(), start() + 10);
  EXPECT_FALSE(signalled(next)) << "nothing fired";
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), start() + 11);
}

// A notifier's owner that takes its cycles: each wake re-arms one second on.
struct Owner {
  int32_t notifier;
  std::atomic<int> wakes{0};
  std::future<void> loop;

  explicit Owner(int32_t n) : notifier(n) {
    loop = std::async(std::launch::async, [this] {
      while (WPI_WaitForObject(notifier)) {
        ++wakes;
        arm(1'000'000);
      }
    });
  }
  void arm(uint64_t relative) const {
    int32_t status = 0;
    HAL_SetNotifierAlarm(notifier, relative, 0, /*absolute=*/0, /*ack=*/1, &status);
  }
};

TEST_F(HostTimingTest, StepTimingStopsAtEachAlarmAlsoWhileTheClockRuns) {
  HALSIM_ResumeTiming();
  const int32_t n = notifier();
  Owner owner(n);
  owner.arm(1'000'000);
  HALSIM_StepTiming(3'500'000);
  EXPECT_GE(owner.wakes.load(), 3) << "every alarm on the way fired and was taken";
  HAL_DestroyNotifier(n);
  ASSERT_EQ(owner.loop.wait_for(kGenerous), std::future_status::ready);
}

// The owner re-arms at the time it woke: the alarm fires again at once, and
// the step ends there rather than moving the rest of its delta.
TEST_F(HostTimingTest, StepTimingStopsEarlyWhenAnOwnerReArmsAtOrBeforeNow) {
  const int32_t n = notifier();
  arm(n, 10, 0, false);
  auto owner = std::async(std::launch::async, [n] {
    std::vector<bool> woke;
    woke.push_back(WPI_WaitForObject(n));
    arm(n, WPI_Now(), 0, /*absolute=*/true, /*ack=*/true);
    woke.push_back(WPI_WaitForObject(n));
    int32_t status = 0;
    HAL_CancelNotifierAlarm(n, /*ack=*/1, &status);
    return woke;
  });
  HALSIM_StepTiming(100);
  EXPECT_EQ(WPI_Now(), start() + 10) << "stopped at the re-armed alarm";
  ASSERT_EQ(owner.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(owner.get(), (std::vector<bool>{true, true}));
}

// Were the step to leave the firing to the timer thread, the timer would
// now and then get there first, but not in every round: with many idle
// notifiers to look through, the timer takes a while to find what is due.
TEST_F(HostTimingTest, StepTimingAsyncFiresWhatIsDueBeforeItReturnsAlsoWhileTheClockRuns) {
  for (int i = 0; i < 5'000; ++i) notifier();
  HALSIM_ResumeTiming();
  const int32_t n = notifier();
  int late = 0;
  for (int round = 0; round < 50; ++round) {
    arm(n, 10'000'000, 0, /*absolute=*/false, /*ack=*/true);  // ten seconds from now
    HALSIM_StepTimingAsync(20'000'000);
    if (!signalled(n)) ++late;
  }
  EXPECT_EQ(late, 0) << "rounds in which the step returned before the alarm fired";
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX);
}

TEST_F(HostTimingTest, AnAlarmAtOrBeforeNowFiresAtOnce) {
  const int32_t now = notifier();
  const int32_t past = notifier();
  const int32_t wrapped = notifier();
  arm(now, start(), 0, /*absolute=*/true);
  arm(past, start() - 1, 0, /*absolute=*/true);
  arm(wrapped, UINT64_MAX - 5, 0, /*absolute=*/false);  // the sum wraps to start() - 6
  EXPECT_TRUE(signalled(now));
  EXPECT_TRUE(signalled(past));
  EXPECT_TRUE(signalled(wrapped)) << "a relative alarm whose sum overflows wraps";
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "each fired, none is left armed";
  EXPECT_EQ(WPI_Now(), start()) << "without a step";
}

TEST_F(HostTimingTest, ADueAlarmSignalsAgainOnlyOnceAcknowledged) {
  const int32_t n = notifier();
  arm(n, 10, 10, false);  // every 10 us from start() + 10
  HALSIM_StepTimingAsync(10);
  ASSERT_TRUE(WPI_WaitForObject(n));
  HALSIM_StepTimingAsync(10);  // due again while still unacknowledged
  EXPECT_FALSE(signalled(n));
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), start() + 30) << "the repetition moves on";
  int32_t status = 0;
  HAL_CancelNotifierAlarm(n, /*ack=*/1, &status);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX);
  // Nothing is left signalled: a lockstep step has nothing to wait for.
  HALSIM_StepTiming(100);
  EXPECT_EQ(WPI_Now(), start() + 120);
}

// While the clock runs, an alarm that fell due long ago fires once and
// moves on to its next beat after now. (Seconds apart, so that the timer
// cannot fire again before the clock is paused to look.)
TEST_F(HostTimingTest, ARepeatingAlarmSkipsTheIntervalsItMissed) {
  constexpr uint64_t kInterval = 10'000'000;
  const int32_t n = notifier();
  arm(n, start() + kInterval, kInterval, /*absolute=*/true);  // + 10 s, + 20 s, ...
  HALSIM_ResumeTiming();
  HALSIM_StepTimingAsync(10 * kInterval);  // a running clock jumps 100 s
  ASSERT_TRUE(WPI_WaitForObject(n));
  HALSIM_PauseTiming();
  const uint64_t now = WPI_Now();
  const uint64_t next = HALSIM_GetNextNotifierTimeout();
  EXPECT_GT(next, now);
  EXPECT_LE(next - now, kInterval);
  EXPECT_EQ((next - start()) % kInterval, 0u) << "still on the alarm's own beat";
}

TEST_F(HostTimingTest, ARunningClockFiresAlarmsInRealTime) {
  HALSIM_ResumeTiming();
  const int32_t n = notifier();
  arm(n, 2'000, 0, false);  // 2 ms from now
  auto woke = std::async(std::launch::async, [n] { return WPI_WaitForObject(n); });
  ASSERT_EQ(woke.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

uint64_t processCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

// An alarm centuries away (beyond what a wait in nanoseconds can hold)
// leaves the timer thread asleep: over half a second of real time, this
// process, whose other threads sleep too, uses next to no processor time.
TEST_F(HostTimingTest, AnAlarmCenturiesAwaySleepsRatherThanSpins) {
  HALSIM_ResumeTiming();
  const int32_t n = notifier();
  arm(n, UINT64_MAX - 1, 0, /*absolute=*/true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the timer sees it
  const uint64_t before = processCpuMicros();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t used = processCpuMicros() - before;
  EXPECT_LT(used, 100'000u) << "the timer thread spins";
  EXPECT_FALSE(signalled(n));
}

// --- notifier handles

TEST_F(HostTimingTest, NotifierHandlesCarryTypeVersionAndIndex) {
  const int32_t first = notifier();
  EXPECT_EQ(static_cast<uint32_t>(first) >> 24, 3u) << "type 3";
  HAL_DestroyNotifier(first);
  const int32_t again = notifier();
  EXPECT_EQ(again & 0xFFFF, first & 0xFFFF) << "the index is reused";
  EXPECT_NE((again >> 16) & 0xFF, (first >> 16) & 0xFF) << "with a new version";
  EXPECT_FALSE(WPI_WaitForObject(first)) << "the old handle is gone";
  int32_t status = 0;
  HAL_SetNotifierAlarm(first, 10, 0, 0, 0, &status);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "the old handle arms nothing";
}

TEST_F(HostTimingTest, CreationFailsWithAHandleErrorWhenNoneAreLeft) {
  std::vector<int32_t> created;
  int32_t status = 0;
  for (;;) {
    const int32_t handle = HAL_CreateNotifier(&status);
    if (handle == 0) break;
    created.push_back(handle);
    ASSERT_LE(created.size(), 32767u);
  }
  EXPECT_EQ(status, HAL_ERR_HandleError);
  EXPECT_FALSE(created.empty());
  HAL_DestroyNotifier(created.back());
  status = 0;
  const int32_t reused = HAL_CreateNotifier(&status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reused & 0xFFFF, created.back() & 0xFFFF) << "the freed index";
  created.back() = reused;
  for (int32_t n : created) HAL_DestroyNotifier(n);
}

// --- waits

// Waits on `n` on a thread of its own. The thread is detached, so that a
// waiter that is never woken fails the test at a bounded wait instead of
// hanging it.
std::future<bool> waitDetached(int32_t n) {
  std::promise<bool> woke;
  std::future<bool> result = woke.get_future();
  std::thread([n](std::promise<bool> w) { w.set_value(WPI_WaitForObject(n)); },
              std::move(woke))
      .detach();
  return result;
}

TEST_F(HostTimingTest, OneSignalWakesTheFirstWaiterOnly) {
  const int32_t n = notifier();
  arm(n, 10, 0, /*absolute=*/false);
  auto first = waitDetached(n);
  ASSERT_TRUE(eventually([n] { return zynhost::signal::Waiters(n) == 1; }));
  auto second = waitDetached(n);
  ASSERT_TRUE(eventually([n] { return zynhost::signal::Waiters(n) == 2; }));
  HALSIM_StepTimingAsync(10);
  ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(first.get()) << "the first waiter took the signal";
  EXPECT_EQ(zynhost::signal::Waiters(n), 1) << "the second still waits";
  EXPECT_FALSE(signalled(n)) << "the signal was used up";
  HAL_DestroyNotifier(n);
  ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(second.get());
}

TEST_F(HostTimingTest, DestroyingANotifierWakesEveryWaiterWithFalse) {
  const int32_t n = notifier();
  auto first = waitDetached(n);
  auto second = waitDetached(n);
  // Only once both are blocked: destroyed earlier, they would not wait at
  // all, and the wake-up would go untested.
  ASSERT_TRUE(eventually([n] { return zynhost::signal::Waiters(n) == 2; }));
  HAL_DestroyNotifier(n);
  ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready) << "left hanging";
  ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready) << "left hanging";
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
}

TEST_F(HostTimingTest, CallsWithAnUnknownHandleDoNothing) {
  int32_t status = -3;
  HAL_SetNotifierAlarm(0x7E57, 10, 0, 0, 0, &status);
  HAL_CancelNotifierAlarm(0x7E57, 1, &status);
  HAL_DestroyNotifier(0x7E57);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX);
  EXPECT_FALSE(WPI_WaitForObject(0x7E57));
}

}  // namespace
}  // namespace zyntest
