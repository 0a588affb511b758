// The substitute's notifiers and timing controls, through the framework's
// calls: HAL_ notifiers, HALSIM_ timing and wpi::util::WaitForObject.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "Eventually.h"
#include "HalApi.h"
#include "SimTiming.h"

namespace zyntest {
namespace {

constexpr uint64_t kStart = 1'000'000;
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

  ScopedPausedTiming timing{kStart};

 private:
  std::vector<int32_t> notifiers_;
};

TEST_F(HostTimingTest, APausedClockMovesOnlyWhenStepped) {
  EXPECT_TRUE(HALSIM_IsTimingPaused());
  EXPECT_EQ(wpi::util::Now(), kStart);
  EXPECT_EQ(HAL_GetMonotonicTime(), kStart);
  HALSIM_StepTiming(250);
  EXPECT_EQ(wpi::util::Now(), kStart + 250);
  HALSIM_RestartTiming();
  EXPECT_EQ(wpi::util::Now(), 0u) << "restarted";
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "no alarm is armed";
}

TEST_F(HostTimingTest, ARunningClockAdvancesInRealTime) {
  HALSIM_ResumeTiming();
  EXPECT_FALSE(HALSIM_IsTimingPaused());
  const uint64_t before = wpi::util::Now();
  EXPECT_GE(before, kStart);
  EXPECT_TRUE(eventually([before] { return wpi::util::Now() > before; }));
}

TEST_F(HostTimingTest, StepsFireWhatFallsDueInTimeOrder) {
  const int32_t early = notifier();
  const int32_t late = notifier();
  arm(late, kStart + 300, 0, /*absolute=*/true);
  arm(early, 100, 0, /*absolute=*/false);  // relative: kStart + 100
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), kStart + 100);
  HALSIM_StepTimingAsync(150);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), kStart + 300) << "only the early one fired";
  EXPECT_TRUE(wpi::util::WaitForObject(early)) << "signalled, so the wait returns at once";
  HALSIM_StepTimingAsync(150);
  EXPECT_TRUE(wpi::util::WaitForObject(late));
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "one-shot alarms are done";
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
    for (int i = 0; i < 2 && wpi::util::WaitForObject(n); ++i) {
      seen.push_back(wpi::util::Now());
      arm(n, 10, 0, false, /*ack=*/i == 0);
    }
    return seen;
  });
  auto first = std::async(std::launch::async, [] { HALSIM_StepTiming(15); });
  ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(HALSIM_GetNextNotifierTimeout(), kStart + 20) << "re-armed before the step ended";

  auto second = std::async(std::launch::async, [] { HALSIM_StepTiming(10); });
  ASSERT_EQ(owner.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(owner.get(), (std::vector<uint64_t>{kStart + 10, kStart + 20}));
  // The second signal is still unacknowledged, so the step is still waiting
  // at kStart + 20; an acknowledgement lets it finish.
  int32_t status = 0;
  HAL_CancelNotifierAlarm(n, /*ack=*/1, &status);
  ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(wpi::util::Now(), kStart + 25);
}

TEST_F(HostTimingTest, ADueAlarmSignalsAgainOnlyOnceAcknowledged) {
  const int32_t n = notifier();
  arm(n, 10, 10, false);  // every 10 us from kStart + 10
  HALSIM_StepTimingAsync(10);
  ASSERT_TRUE(wpi::util::WaitForObject(n));
  HALSIM_StepTimingAsync(10);  // due again while still signalled
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), kStart + 30) << "the repetition moves on";
  int32_t status = 0;
  HAL_CancelNotifierAlarm(n, /*ack=*/1, &status);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX);
  // Nothing is left signalled: a lockstep step has nothing to wait for.
  HALSIM_StepTiming(100);
  EXPECT_EQ(wpi::util::Now(), kStart + 120);
}

// While the clock runs, an alarm that fell due long ago fires once and
// moves on to its next beat after now. (Seconds apart, so that the timer
// cannot fire again before the clock is paused to look.)
TEST_F(HostTimingTest, ARepeatingAlarmSkipsTheIntervalsItMissed) {
  constexpr uint64_t kInterval = 10'000'000;
  const int32_t n = notifier();
  arm(n, kInterval, kInterval, false);  // kStart + 10 s, + 20 s, ...
  HALSIM_ResumeTiming();
  HALSIM_StepTimingAsync(10 * kInterval);  // a running clock jumps 100 s
  ASSERT_TRUE(wpi::util::WaitForObject(n));
  HALSIM_PauseTiming();
  const uint64_t now = wpi::util::Now();
  const uint64_t next = HALSIM_GetNextNotifierTimeout();
  EXPECT_GT(next, now);
  EXPECT_LE(next - now, kInterval);
  EXPECT_EQ((next - kStart) % kInterval, 0u) << "still on the alarm's own beat";
}

TEST_F(HostTimingTest, ARunningClockFiresAlarmsInRealTime) {
  HALSIM_ResumeTiming();
  const int32_t n = notifier();
  arm(n, 2'000, 0, false);  // 2 ms from now
  auto woke = std::async(std::launch::async, [n] { return wpi::util::WaitForObject(n); });
  ASSERT_EQ(woke.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

TEST_F(HostTimingTest, DestroyingANotifierWakesEveryWaiterWithFalse) {
  const int32_t n = notifier();
  auto first = std::async(std::launch::async, [n] { return wpi::util::WaitForObject(n); });
  auto second = std::async(std::launch::async, [n] { return wpi::util::WaitForObject(n); });
  HAL_DestroyNotifier(n);
  ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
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
  EXPECT_FALSE(wpi::util::WaitForObject(0x7E57));
}

TEST_F(HostTimingTest, ARelativeAlarmIsHeldAtTheClocksEndRatherThanWrapping) {
  const int32_t n = notifier();
  arm(n, UINT64_MAX - kStart + 100, 0, false);  // would wrap to 99
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX);
}

}  // namespace
}  // namespace zyntest
