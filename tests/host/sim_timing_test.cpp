// The host substitute's notifiers and signal objects.
#include <gtest/gtest.h>

#include <future>

#include "Eventually.h"
#include "SimRobotTest.h"

namespace zyntest {
namespace {

namespace signal = zynhost::signal;

class SimTimingTest : public SimRobotTest {
 protected:
  // Status starts at -1, so success must write 0. The EXPECT lets the case go on even when
  // creation fails.
  int32_t notifier() {
    int32_t status = -1;
    const int32_t handle = HAL_CreateNotifier(&status);
    EXPECT_EQ(status, 0);
    return handle;
  }
};

TEST_F(SimTimingTest, StepFiresOnlyWhatFallsDue) {
  const int32_t early = notifier();
  const int32_t late = notifier();
  int32_t status = -1;
  // The fourth argument 1 makes 300 absolute (start + 300); the early alarm's 0 makes 100 relative
  // (start + 100). The first step reaches start + 150, so only early fires. The second step lands
  // exactly on start + 300, so an alarm due at the current time fires.
  HAL_SetNotifierAlarm(late, kStartMicros + 300, 0, 1, 0, &status);
  HAL_SetNotifierAlarm(early, 100, 0, 0, 0, &status);  // relative: now + 100
  zynhost::clock::Step(150);
  EXPECT_TRUE(signal::IsSignalled(early));
  EXPECT_FALSE(signal::IsSignalled(late));
  zynhost::clock::Step(150);
  EXPECT_TRUE(signal::IsSignalled(late));
}

// With interval 10 from start + 10, each step to +10, +20 and +30 signals once, and each Wait
// consumes it. This leaves the next due time at start + 40. An interval of 0 leaves no due time
// once it has fired.
TEST_F(SimTimingTest, AnIntervalMakesTheAlarmPeriodic) {
  const int32_t periodic = notifier();
  int32_t status = -1;
  HAL_SetNotifierAlarm(periodic, 10, 10, 0, 0, &status);
  for (int i = 1; i <= 3; ++i) {
    zynhost::clock::Step(10);
    EXPECT_TRUE(signal::Wait(periodic)) << "period " << i;
  }
  EXPECT_EQ(signal::AlarmDue(periodic), kStartMicros + 40);

  const int32_t once = notifier();
  HAL_SetNotifierAlarm(once, 10, 0, 0, 0, &status);
  zynhost::clock::Step(10);
  EXPECT_FALSE(signal::AlarmDue(once).has_value());
}

// Acknowledged cancellation after one firing clears the pending signal, and ten further intervals
// bring nothing.
TEST_F(SimTimingTest, CancelWithAckStopsTheAlarmAndClearsTheSignal) {
  const int32_t handle = notifier();
  int32_t status = -1;
  HAL_SetNotifierAlarm(handle, 10, 10, 0, 0, &status);
  zynhost::clock::Step(10);
  HAL_CancelNotifierAlarm(handle, 1, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(signal::IsSignalled(handle));
  zynhost::clock::Step(100);
  EXPECT_FALSE(signal::IsSignalled(handle));
}

// The handle 424242 was never created: both calls overwrite the status with HAL_ERR_HandleError,
// and the wait returns false rather than blocking.
TEST_F(SimTimingTest, UnknownNotifiersAreRejected) {
  int32_t status = 0;
  HAL_SetNotifierAlarm(424242, 10, 0, 0, 0, &status);
  EXPECT_EQ(status, HAL_ERR_HandleError);
  HAL_CancelNotifierAlarm(424242, 0, &status);
  EXPECT_EQ(status, HAL_ERR_HandleError);
  EXPECT_FALSE(wpi::util::WaitForObject(424242));
}

TEST_F(SimTimingTest, DestroyingAnObjectWakesEveryWaiter) {
  const int32_t handle = signal::Create();
  auto first = std::async(std::launch::async, [&] { return signal::Wait(handle); });
  auto second = std::async(std::launch::async, [&] { return signal::Wait(handle); });
  // Waiting until both threads block makes the false results come from Destroy waking them, not
  // from a wait on a dead handle.
  eventually([handle] { return signal::Waiters(handle) >= 2; });
  ASSERT_EQ(signal::Waiters(handle), 2);
  signal::Destroy(handle);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
}

// An auto-reset object serves one Wait per Set, so the bounded WaitFor then times out with
// nullopt. A manual-reset object stays set for both waits.
TEST_F(SimTimingTest, AutoResetObjectsWakeOneWaitEachSignal) {
  const int32_t handle = signal::Create();
  signal::Set(handle);
  EXPECT_TRUE(signal::Wait(handle));
  EXPECT_EQ(signal::WaitFor(handle, 1'000), std::nullopt);
  const int32_t manual = signal::Create(/*manualReset=*/true);
  signal::Set(manual);
  EXPECT_TRUE(signal::Wait(manual));
  EXPECT_TRUE(signal::Wait(manual));
  signal::Destroy(handle);
  signal::Destroy(manual);
}

TEST_F(SimTimingTest, RunningClockFiresAlarmsInRealTime) {
  zynhost::clock::Resume();
  const int32_t handle = notifier();
  int32_t status = -1;
  // Resume hands the alarm to real time. The WaitFor bound far exceeds the 2 ms, so true means the
  // timer fired it unaided.
  HAL_SetNotifierAlarm(handle, 2'000, 0, 0, 0, &status);  // 2 ms from now
  EXPECT_EQ(signal::WaitFor(handle, 10'000'000), true);
}

}  // namespace
}  // namespace zyntest
