// Notifiers and clocks: the exact host calls on a mock host, and real waits
// on the simulated robot's paused clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Eventually.h"
#include "MockHost.h"
#include "SimRobotTest.h"

namespace zyntest {
namespace {

using testing::_;
using testing::DoAll;
using testing::InSequence;
using testing::NotNull;
using testing::Return;
using testing::SetArgPointee;

class TimingCallsTest : public MockHostTest {};

TEST_F(TimingCallsTest, WaitArmsTheAlarmOnceThenWaitsOnceOnTheSameHandle) {
  for (const bool woken : {true, false}) {
    InSequence order;
    EXPECT_CALL(hal, SetNotifierAlarm(77, 0xFFFFFFFFFFFFFFFFull, 0u, 0, 1, NotNull()))
        .WillOnce(SetArgPointee<5>(-1098));  // a failed arming still goes on to wait
    EXPECT_CALL(util, WaitForObject(77)).WillOnce(Return(woken));
    EXPECT_EQ(driver().waitForNotifierAlarm(77, 0xFFFFFFFFFFFFFFFFull), woken);
    testing::Mock::VerifyAndClearExpectations(&hal);
    testing::Mock::VerifyAndClearExpectations(&util);
  }
}

TEST_F(TimingCallsTest, DestroyCancelsThenDestroysWhateverTheHandle) {
  for (const int32_t handle : {5, 0, -1}) {
    InSequence order;
    EXPECT_CALL(hal, CancelNotifierAlarm(handle, 0, NotNull()));
    EXPECT_CALL(hal, DestroyNotifier(handle));
    driver().destroyNotifier(handle);
  }
}

TEST_F(TimingCallsTest, CreateReturnsTheHostHandleWhateverItsStatus) {
  EXPECT_CALL(hal, CreateNotifier(NotNull()))
      .WillOnce(DoAll(SetArgPointee<0>(-1004), Return(0)))
      .WillOnce(DoAll(SetArgPointee<0>(0), Return(12)));
  EXPECT_EQ(driver().createNotifier(), 0);
  EXPECT_EQ(driver().createNotifier(), 12);
}

TEST_F(TimingCallsTest, OutputsAreEnabledForAnyNonzeroHostResult) {
  for (const auto& [host, enabled] :
       std::initializer_list<std::pair<HAL_Bool, bool>>{{0, false}, {1, true}, {2, true},
                                                        {-1, true}, {INT32_MIN, true}}) {
    EXPECT_CALL(hal, GetOutputsEnabled()).WillOnce(Return(host));
    EXPECT_EQ(driver().getOutputsEnabled(), enabled) << host;
  }
}

TEST_F(TimingCallsTest, ClocksPassThroughUnchanged) {
  EXPECT_CALL(hal, GetMonotonicTime())
      .WillOnce(Return(0xFFFFFFFFFFFFFFFFull))
      .WillOnce(Return(0));
  EXPECT_EQ(driver().getMonotonicTime(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(driver().getMonotonicTime(), 0u);

  EXPECT_CALL(util, Now()).WillOnce(Return(0xFFFFFFFFFFFFFFFFull)).WillOnce(Return(123456789));
  EXPECT_EQ(driver().getNow(), -1);
  EXPECT_EQ(driver().getNow(), 123456789);
}

// --- real waits on the simulated robot

constexpr auto kGenerous = std::chrono::seconds(10);

class NotifierOnSimRobotTest : public SimRobotTest {
 protected:
  // Waits (bounded) until a thread is blocked on `handle`.
  static void awaitWaiter(int32_t handle) {
    ASSERT_TRUE(eventually([handle] { return zynhost::signal::Waiters(handle) != 0; }))
        << "nobody ever waited";
  }

  // Calls waitForNotifierAlarm on another thread and returns once that
  // thread is blocked in the wait.
  std::future<bool> waitInBackground(int32_t notifier, uint64_t alarmTime) {
    auto woke = std::async(std::launch::async, [this, notifier, alarmTime] {
      return driver().waitForNotifierAlarm(notifier, alarmTime);
    });
    awaitWaiter(notifier);
    return woke;
  }
};

TEST_F(NotifierOnSimRobotTest, WaitReturnsTrueOnceTheAlarmFallsDue) {
  const int32_t notifier = driver().createNotifier();
  ASSERT_NE(notifier, 0);
  auto woke = waitInBackground(notifier, 20'000);
  EXPECT_EQ(zynhost::signal::AlarmDue(notifier), kStartMicros + 20'000);

  zynhost::clock::Step(19'999);
  EXPECT_EQ(woke.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  zynhost::clock::Step(1);
  ASSERT_EQ(woke.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(woke.get());
  driver().destroyNotifier(notifier);
}

TEST_F(NotifierOnSimRobotTest, DestroyFromAnotherThreadEndsTheWaitWithFalse) {
  const int32_t notifier = driver().createNotifier();
  auto woke = waitInBackground(notifier, 1'000'000);
  driver().destroyNotifier(notifier);
  ASSERT_EQ(woke.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(woke.get());
  EXPECT_TRUE(zynhost::sim::Notifiers().empty());
}

TEST_F(NotifierOnSimRobotTest, ASignalLeftOverFromAnEarlierAlarmIsAcknowledged) {
  const int32_t notifier = driver().createNotifier();
  int32_t status = -1;
  HAL_SetNotifierAlarm(notifier, 10, 0, 0, 0, &status);
  zynhost::clock::Step(10);
  ASSERT_TRUE(zynhost::signal::IsSignalled(notifier));

  // The wait arms with ack, so the stale signal must not end it at once.
  auto woke = waitInBackground(notifier, 500);
  EXPECT_EQ(woke.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  zynhost::clock::Step(500);
  ASSERT_EQ(woke.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(woke.get());
  driver().destroyNotifier(notifier);
}

TEST_F(NotifierOnSimRobotTest, FastForwardJumpsTheClockToTheAlarm) {
  zynhost::clock::SetFastForward(true);
  const int32_t notifier = driver().createNotifier();
  for (int cycle = 1; cycle <= 3; ++cycle) {
    EXPECT_TRUE(driver().waitForNotifierAlarm(notifier, 20'000));
    EXPECT_EQ(driver().getNow(), static_cast<int64_t>(kStartMicros + cycle * 20'000));
  }
  driver().destroyNotifier(notifier);
}

TEST_F(NotifierOnSimRobotTest, OutputsStartDisabledLikeAFreshlyBootedRobot) {
  EXPECT_FALSE(driver().getOutputsEnabled());
  zynhost::sim::SetOutputsEnabled(true);
  EXPECT_TRUE(driver().getOutputsEnabled());
}

TEST_F(NotifierOnSimRobotTest, MonotonicTimeAndNowReadTheSameClock) {
  zynhost::clock::Step(1234);
  EXPECT_EQ(driver().getMonotonicTime(), kStartMicros + 1234);
  EXPECT_EQ(driver().getNow(), static_cast<int64_t>(kStartMicros + 1234));
}

}  // namespace
}  // namespace zyntest
