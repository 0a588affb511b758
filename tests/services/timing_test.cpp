// Notifiers and clocks, on the simulated clock paused by the framework's
// timing calls. A wait runs on a thread of its own; the test steps the
// clock, and reads the clock the waiter saw when it woke.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "SimBusTest.h"

namespace zyntest {
namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

struct Wake {
  bool woke;
  uint64_t at;  // the clock when the wait returned
};

class TimingTest : public SimBusTest {
 protected:
  // Waits for `alarmTime` on another thread, then destroys the notifier, so
  // that a HALSIM_StepTiming never waits for an acknowledgement. Returns
  // once the alarm is armed.
  std::future<Wake> waitInBackground(int32_t notifier, uint64_t alarmTime) {
    const uint64_t due = static_cast<uint64_t>(driver().getNow()) + alarmTime;
    auto wake = std::async(std::launch::async, [this, notifier, alarmTime] {
      const bool woke = driver().waitForNotifierAlarm(notifier, alarmTime);
      const Wake w{woke, driver().getMonotonicTime()};
      driver().destroyNotifier(notifier);
      return w;
    });
    EXPECT_TRUE(eventually([due] { return HALSIM_GetNextNotifierTimeout() == due; }))
        << "the alarm was never armed " << alarmTime << " us from now";
    return wake;
  }
};

TEST_F(TimingTest, TheAlarmIsRelativeAndTheWaitEndsExactlyWhenItFallsDue) {
  const int32_t notifier = driver().createNotifier();
  ASSERT_NE(notifier, 0);
  auto wake = waitInBackground(notifier, 20'000);

  HALSIM_StepTiming(30'000);  // stops at the alarm until the waiter is done
  ASSERT_EQ(wake.wait_for(kGenerous), std::future_status::ready);
  const Wake w = wake.get();
  EXPECT_TRUE(w.woke);
  EXPECT_EQ(w.at, start() + 20'000) << "not a microsecond early or late";
  EXPECT_EQ(driver().getNow(), static_cast<int64_t>(start() + 30'000));
}

TEST_F(TimingTest, DestroyFromAnotherThreadEndsTheWaitWithFalse) {
  const int32_t notifier = driver().createNotifier();
  auto wake = std::async(std::launch::async,
                         [this, notifier] { return driver().waitForNotifierAlarm(notifier, 1'000'000); });
  ASSERT_TRUE(eventually([] { return HALSIM_GetNextNotifierTimeout() != UINT64_MAX; }));
  driver().destroyNotifier(notifier);
  ASSERT_EQ(wake.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(wake.get());
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX) << "the alarm went with the notifier";
}

// The wait arms with `ack`, so a signal left over from an earlier alarm must
// not end it at once: it ends only when its own alarm falls due.
TEST_F(TimingTest, ASignalLeftOverFromAnEarlierAlarmIsAcknowledged) {
  const int32_t notifier = driver().createNotifier();
  int32_t status = 0;
  HAL_SetNotifierAlarm(notifier, 10, 0, /*absolute=*/0, /*ack=*/0, &status);
  HALSIM_StepTimingAsync(10);  // fires; nobody acknowledges

  auto wake = waitInBackground(notifier, 500);
  HALSIM_StepTiming(500);
  ASSERT_EQ(wake.wait_for(kGenerous), std::future_status::ready);
  const Wake w = wake.get();
  EXPECT_TRUE(w.woke);
  EXPECT_EQ(w.at, start() + 510);
}

// How a simulation runs a caller's control loop as fast as the machine
// allows: step the paused clock to each next alarm.
TEST_F(TimingTest, ALoopPacedByTheNotifierRunsInLockstepWithTheSteps) {
  const int32_t notifier = driver().createNotifier();
  auto loop = std::async(std::launch::async, [this, notifier] {
    std::vector<uint64_t> cycles;
    for (int i = 0; i < 3 && driver().waitForNotifierAlarm(notifier, 20'000); ++i) {
      cycles.push_back(driver().getMonotonicTime());
    }
    driver().destroyNotifier(notifier);
    return cycles;
  });
  const bool finished = eventually([&] {
    const uint64_t next = HALSIM_GetNextNotifierTimeout();
    if (next != UINT64_MAX) HALSIM_StepTiming(next - HAL_GetMonotonicTime());
    return loop.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  ASSERT_TRUE(finished);
  EXPECT_EQ(loop.get(),
            (std::vector<uint64_t>{start() + 20'000, start() + 40'000, start() + 60'000}));
}

TEST_F(TimingTest, AWaitOnANotifierTheHostDoesNotKnowReturnsFalse) {
  EXPECT_FALSE(driver().waitForNotifierAlarm(0x7E57, 10));
  driver().destroyNotifier(0x7E57);  // cancels and destroys nothing
  driver().destroyNotifier(0);
  EXPECT_EQ(HALSIM_GetNextNotifierTimeout(), UINT64_MAX);
}

TEST_F(TimingTest, MonotonicTimeAndNowReadTheSameClock) {
  HALSIM_StepTiming(1234);
  EXPECT_EQ(driver().getMonotonicTime(), start() + 1234);
  EXPECT_EQ(driver().getNow(), static_cast<int64_t>(start() + 1234));
}

// The clock wraps when a step passes its end, so a step can take it to its
// last microsecond and another bring it back.
TEST_F(TimingTest, ClocksPassTheirWholeRangeThrough) {
  HALSIM_StepTimingAsync(UINT64_MAX - start());
  EXPECT_EQ(driver().getMonotonicTime(), UINT64_MAX);
  EXPECT_EQ(driver().getNow(), -1) << "the same 64 bits, read as signed";
  HALSIM_StepTimingAsync(start() + 1);
  EXPECT_EQ(driver().getMonotonicTime(), start()) << "round the whole range, back at the start";
}

TEST_F(TimingTest, OutputsFollowTheDriverStationAsOfItsLastRefresh) {
  HALSIM_SetDriverStationEnabled(0);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();
  EXPECT_FALSE(driver().getOutputsEnabled()) << "disabled";

  HALSIM_SetDriverStationEnabled(1);
  HALSIM_SetDriverStationDsAttached(1);
  HALSIM_NotifyDriverStationNewData();
  EXPECT_FALSE(driver().getOutputsEnabled()) << "not refreshed yet";
  HAL_RefreshDSData();
  EXPECT_TRUE(driver().getOutputsEnabled());

  HALSIM_SetDriverStationEnabled(0);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();
  EXPECT_FALSE(driver().getOutputsEnabled());
}

}  // namespace
}  // namespace zyntest
