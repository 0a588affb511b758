// The substitute's other services: errors and the console, status texts,
// the driver station, simulation devices, start-up and the usage reports it
// offers as an extension.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HalApi.h"
#include "PrintAs.h"
#include "SimTiming.h"
#include "zynhost/Extensions.h"

namespace zyntest {
namespace {

// Wraps s without copying; the length comes from strlen, so s must be null-terminated and must
// outlive the returned HalString.
HalString text(const char* s) { return HalString{s, std::strlen(s)}; }

// Lets tests pass plain C strings to HAL_SendError. An empty call stack adds no line to the
// output, while a non-empty one is printed on its own after the message, as the format test
// expects.
int32_t sendError(bool isError, int32_t code, const char* details, const char* location, bool print,
                  const char* callStack = "") {
  // These HalStrings point into the caller's strings, which stay alive until HAL_SendError
  // returns.
  const HalString d = text(details);
  const HalString l = text(location);
  const HalString c = text(callStack);
  return HAL_SendError(isError, code, &d, &l, &c, print);
}

// --- errors, warnings and the console

// The printing remembers texts across tests, so every test here prints
// texts of its own, on a clock of its own.
class HostErrorsTest : public testing::Test {
 protected:
  // The repeat tests below need time to move only through HALSIM_StepTiming. Each test gets its
  // own instance of this member for its whole run.
  ScopedPausedTiming timing;
};

// How each line is shaped: with an empty location only the details are printed; otherwise "Error
// at" or "Warning at", chosen by isError, comes before the location and details. The code is never
// printed. A false print flag still printed here, and every call returned 0.
TEST_F(HostErrorsTest, PrintsWithTheLocationOrJustTheDetailsAndNeverTheCode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(sendError(false, -1154, "format: device 3 timed out", "", true), 0);
  EXPECT_EQ(sendError(true, -7, "format: printed although not asked", "", false), 0);
  sendError(true, -1098, "format: bad handle", "Arm.cpp:12", true);
  sendError(false, -1028, "format: out of range", "Lift.cpp:3", false, "at main\nat start");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "format: device 3 timed out\n"
            "format: printed although not asked\n"
            "Error at Arm.cpp:12: format: bad handle\n"
            "Warning at Lift.cpp:3: format: out of range\n"
            "at main\nat start\n");
}

TEST_F(HostErrorsTest, TheSameTextIsPrintedAgainOnlyAfterOneSecondOfTheSimulatedClock) {
  // A mark of its own after each attempt shows which attempt printed: a
  // window shorter than a second would let the one at +0.5 s through.
  testing::internal::CaptureStderr();
  sendError(false, -1154, "repeat: arm timed out", "", true);
  // Held back although the kind, code and location differ: only the details text decides whether a
  // message repeats.
  sendError(true, -1, "repeat: arm timed out", "Arm.cpp:1", true);  // same text: held back
  sendError(false, 0, "repeat mark: at +0 s", "", true);
  // The marks show these steps are microseconds: 500'000 is labelled +0.5 s.
  HALSIM_StepTiming(500'000);
  sendError(false, -1154, "repeat: arm timed out", "", true);
  sendError(false, 0, "repeat mark: at +0.5 s", "", true);
  HALSIM_StepTiming(499'999);
  sendError(false, -1154, "repeat: arm timed out", "", true);
  sendError(false, 0, "repeat mark: at +0.999999 s", "", true);
  // 500'000 + 499'999 + 1 = 1'000'000 µs, exactly one second after the first print, so a text one
  // full second old prints again.
  HALSIM_StepTiming(1);
  sendError(false, -1154, "repeat: arm timed out", "", true);  // a second on: printed
  // Held back because the window restarts at the print just made, not at the first one.
  sendError(false, -1154, "repeat: arm timed out", "", true);  // and held back again
  sendError(false, 0, "repeat mark: at +1 s", "", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "repeat: arm timed out\n"
            "repeat mark: at +0 s\n"
            "repeat mark: at +0.5 s\n"
            "repeat mark: at +0.999999 s\n"
            "repeat: arm timed out\n"
            "repeat mark: at +1 s\n");
}

// Trace: after a to f, the five remembered are b, c, d, e and f. Printing a again drops b, leaving
// c, d, e, f and a. So c is held back and b prints.
TEST_F(HostErrorsTest, OnlyTheLastFiveTextsAreRemembered) {
  testing::internal::CaptureStderr();
  for (const char* t : {"five: a", "five: b", "five: c", "five: d", "five: e", "five: f"}) {
    sendError(false, 0, t, "", true);
    // One microsecond apart stays deep inside the one-second window, so only being forgotten can
    // let a text print again here.
    HALSIM_StepTiming(1);
  }
  // "a", printed longest ago, made room for "f"; printed again, "a" makes
  // room for "b", the oldest then.
  sendError(false, 0, "five: a", "", true);
  HALSIM_StepTiming(1);
  sendError(false, 0, "five: c", "", true);  // remembered: held back
  sendError(false, 0, "five: b", "", true);  // forgotten: printed
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "five: a\nfive: b\nfive: c\nfive: d\nfive: e\nfive: f\n"
            "five: a\n"
            "five: b\n");
}

// Console lines go to standard output, each followed by a newline.
TEST_F(HostErrorsTest, PrintsConsoleLinesToStandardOutput) {
  testing::internal::CaptureStdout();
  const HalString line = text("robot ready");
  EXPECT_EQ(HAL_SendConsoleLine(&line), 0);
  EXPECT_EQ(HAL_SendConsoleLine(&line), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "robot ready\nrobot ready\n")
      << "console lines are never held back";
}

// An installed handler replaces printing. Its return value becomes the call's result, and the
// repeat rule no longer applies.
TEST_F(HostErrorsTest, AHandlerTakesOverUntilItIsRemoved) {
  HALSIM_SetSendError([](HAL_Bool, int32_t code, const HalString*, const HalString*,
                         const HalString*, HAL_Bool) { return code + 1; });
  // Returns the line's length, so "four" gives 4. The empty captured stdout proves the handler
  // consumed the line.
  HALSIM_SetSendConsoleLine([](const HalString* line) { return static_cast<int32_t>(line->len); });
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(sendError(true, 41, "handler: handled", "", true), 42);
  EXPECT_EQ(sendError(true, 41, "handler: handled", "", true), 42) << "no repeat rule";
  const HalString line = text("four");
  EXPECT_EQ(HAL_SendConsoleLine(&line), 4);
  // Null restores the built-in printing, which prints the details alone and returns 0.
  HALSIM_SetSendError(nullptr);
  HALSIM_SetSendConsoleLine(nullptr);
  EXPECT_EQ(sendError(true, 41, "handler: printed", "", true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "handler: printed\n");
}

struct StatusText {
  int32_t code;
  const char* text;
};
ZYN_PRINT_PARAM_AS(StatusText, param.code)

class HostStatusTexts : public testing::TestWithParam<StatusText> {};

// STREQ compares text, so any pointer to equal characters passes.
TEST_P(HostStatusTexts, EachStatusHasTheHalsText) {
  EXPECT_STREQ(HAL_GetErrorMessage(GetParam().code), GetParam().text);
}

// Unknown codes include a positive one and -1, and each maps to "Unknown error status". Status 0
// maps to an empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, HostStatusTexts,
    testing::Values(StatusText{0, ""}, StatusText{-1154, "HAL: CAN Receive has Timed Out"},
                    StatusText{-1028, "HAL: A parameter is out of range"},
                    StatusText{-1098, "HAL: A handle parameter was passed incorrectly"},
                    StatusText{-1004, "HAL: No available resources to allocate"},
                    StatusText{-44087, "CAN: Message not found"},
                    StatusText{-44086, "CAN: Invalid buffer"},
                    StatusText{-35007, "HAL: CAN output buffer overrun"},
                    StatusText{44050, "Unknown error status"},
                    StatusText{12345, "Unknown error status"},
                    StatusText{-1, "Unknown error status"}),
    [](const auto& info) {
      // Test names may not hold a minus sign, so -1154 becomes "minus1154". Widening to int64_t
      // first keeps INT32_MIN from overflowing when negated.
      const int32_t c = info.param.code;
      return c < 0 ? "minus" + std::to_string(-static_cast<int64_t>(c)) : std::to_string(c);
    });

// --- the driver station

TEST(HostDriverStationTest, ARefreshTellsWhetherNewDataWasAnnounced) {
  // Takes in any announcement left by earlier tests, so the next refresh has nothing pending.
  HAL_RefreshDSData();
  EXPECT_FALSE(HAL_RefreshDSData()) << "nothing new";
  HALSIM_NotifyDriverStationNewData();
  // Only one refresh consumes an announcement; the next one sees nothing new.
  EXPECT_TRUE(HAL_RefreshDSData());
  EXPECT_FALSE(HAL_RefreshDSData());
}

TEST(HostDriverStationTest, NewDataIsASnapshotThatAlsoAttachesTheDriverStation) {
  HALSIM_SetDriverStationEnabled(1);
  HALSIM_SetDriverStationDsAttached(0);
  HALSIM_NotifyDriverStationNewData();  // snapshot: enabled, not attached
  ASSERT_TRUE(HAL_RefreshDSData());
  // Outputs need both enabled and attached in the snapshot the latest refresh took in.
  EXPECT_FALSE(HAL_GetOutputsEnabled()) << "enabled, but nobody was attached";
  HALSIM_NotifyDriverStationNewData();  // attached since the last one
  ASSERT_TRUE(HAL_RefreshDSData());
  EXPECT_TRUE(HAL_GetOutputsEnabled());
  HALSIM_SetDriverStationEnabled(0);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();
  EXPECT_FALSE(HAL_GetOutputsEnabled());
}

TEST(HostDriverStationTest, ARefreshWithoutNewDataKeepsTheLastSnapshot) {
  HALSIM_SetDriverStationEnabled(1);
  HALSIM_SetDriverStationDsAttached(1);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();
  ASSERT_TRUE(HAL_GetOutputsEnabled());
  HALSIM_SetDriverStationEnabled(0);
  HALSIM_NotifyDriverStationNewData();
  EXPECT_TRUE(HAL_GetOutputsEnabled()) << "announced, not yet taken in";
  // Changed without a notification, so no snapshot records it.
  HALSIM_SetDriverStationEnabled(1);  // set, never announced
  EXPECT_TRUE(HAL_RefreshDSData());
  EXPECT_FALSE(HAL_GetOutputsEnabled()) << "the snapshot, not what is set now";
  EXPECT_FALSE(HAL_RefreshDSData());
  EXPECT_FALSE(HAL_GetOutputsEnabled()) << "nothing new: the snapshot stays";
  // Leaves a disabled snapshot announced and taken in, since driver station state is shared by
  // every test in the process.
  HALSIM_SetDriverStationEnabled(0);
  HALSIM_NotifyDriverStationNewData();
  HAL_RefreshDSData();
}

// --- simulation devices

// Frees every device a test created: names are the process's.
class HostSimDevicesTest : public testing::Test {
 protected:
  // Frees by name, not by handle, because a test may free a device itself and its slot may be
  // reused. A name with no device gives handle 0 and is skipped.
  ~HostSimDevicesTest() override {
    for (const std::string& name : names_) {
      if (const HAL_SimDeviceHandle device = HALSIM_GetSimDeviceHandle(name.c_str())) {
        HAL_FreeSimDevice(device);
      }
    }
  }
  // Records the name even when creation fails and returns 0. This is harmless, since the
  // destructor looks the name up again.
  HAL_SimDeviceHandle device(const std::string& name) {
    names_.push_back(name);
    return HAL_CreateSimDevice(name.c_str());
  }

  // Value-initialised, so every payload byte after the first is zero. The type is passed through
  // as given.
  static HalValue valueOf(uint8_t first, int32_t type) {
    HalValue v{};
    v.payload[0] = first;
    v.type = type;
    return v;
  }

 private:
  std::vector<std::string> names_;
};

TEST_F(HostSimDevicesTest, DevicesAndValuesAreFoundByName) {
  const HAL_SimDeviceHandle lift = device("Lift[7]");
  ASSERT_NE(lift, 0);
  // A duplicate name yields 0, not the existing device's handle.
  EXPECT_EQ(device("Lift[7]"), 0) << "names are unique";
  const HalValue initial = valueOf(5, 8);
  const HAL_SimValueHandle height = HAL_CreateSimValue(lift, "height", 1, &initial);
  ASSERT_NE(height, 0);
  EXPECT_EQ(HAL_CreateSimValue(lift, "height", 1, &initial), 0) << "per device, too";
  // This handle belongs to no device created here.
  EXPECT_EQ(HAL_CreateSimValue(0x7E57, "height", 1, &initial), 0) << "no such device";

  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Lift[7]"), lift);
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Lift"), 0);
  EXPECT_EQ(HALSIM_GetSimValueHandle(lift, "height"), height);
  EXPECT_EQ(HALSIM_GetSimValueHandle(lift, "width"), 0);
  EXPECT_STREQ(HALSIM_GetSimDeviceName(lift), "Lift[7]");
  HalValue out{};
  HAL_GetSimValue(height, &out);
  EXPECT_EQ(out.type, 8);
  EXPECT_EQ(out.payload[0], 5);

  HAL_FreeSimDevice(lift);
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Lift[7]"), 0);
  EXPECT_EQ(HALSIM_GetSimDeviceName(lift), nullptr) << "unknown: null";
  // Filling with a non-zero pattern first shows that a stale handle makes the call write a zero
  // HalValue, rather than leave the buffer untouched.
  std::memset(&out, 0x5C, sizeof out);
  HAL_GetSimValue(height, &out);
  const HalValue unassigned{};
  EXPECT_EQ(std::memcmp(&out, &unassigned, sizeof out), 0) << "unknown: {0, HAL_UNASSIGNED}";
  const HalValue later = valueOf(9, 8);
  // Setting through a stale handle must not crash or bring the device back.
  HAL_SetSimValue(height, &later);  // unknown: nothing happens
}

// The framework's numbering, which the substitute copies.
TEST_F(HostSimDevicesTest, HandlesAreSlotsPlusOneAndValueHandlesCarryTheirDevice) {
  const HAL_SimDeviceHandle a = device("Numbering[a]");
  const HAL_SimDeviceHandle b = device("Numbering[b]");
  ASSERT_GT(a, 0);
  EXPECT_GT(b, a);
  const HalValue v = valueOf(1, 8);
  // The device handle sits above bit 16 and the value's index, counted from 1, below it. For
  // example, device 2's second value is (2 << 16) | 2 = 131074.
  EXPECT_EQ(HAL_CreateSimValue(b, "x", 0, &v), (b << 16) | 1);
  EXPECT_EQ(HAL_CreateSimValue(b, "y", 0, &v), (b << 16) | 2);
  EXPECT_EQ(HAL_CreateSimValue(a, "x", 0, &v), (a << 16) | 1);
  HAL_FreeSimDevice(a);
  EXPECT_EQ(device("Numbering[c]"), a) << "the freed slot is reused";
}

TEST_F(HostSimDevicesTest, ADeviceHoldsAtMost4095Values) {
  const HAL_SimDeviceHandle many = device("Many[1]");
  const HalValue v = valueOf(1, 8);
  for (int i = 1; i <= 4095; ++i) {
    // Names are the index text, so each is unique. ASSERT stops at the first mismatch instead of
    // reporting thousands of failures.
    ASSERT_EQ(HAL_CreateSimValue(many, std::to_string(i).c_str(), 0, &v), (many << 16) | i);
  }
  EXPECT_EQ(HAL_CreateSimValue(many, "4096", 0, &v), 0);
}

// The framework crashed on these; the substitute aborts naming the call.
TEST_F(HostSimDevicesTest, NullNamesAndNullValuesAbort) {
  // Each EXPECT_DEATH runs in a forked child, so d survives in this process and the fixture's
  // destructor frees it.
  const HAL_SimDeviceHandle d = device("Nulls[1]");
  HalValue v = valueOf(1, 8);
  EXPECT_DEATH(HAL_CreateSimDevice(nullptr), "^HAL_CreateSimDevice called with a null name\n");
  EXPECT_DEATH(HAL_CreateSimValue(d, "x", 0, nullptr),
               "^HAL_CreateSimValue called with a null initial value\n");
  EXPECT_DEATH(HAL_CreateSimValue(d, nullptr, 0, &v),
               "^HAL_CreateSimValue called with a null name\n");
  EXPECT_DEATH(HAL_SetSimValue(1, nullptr), "^HAL_SetSimValue called with a null value\n");
  EXPECT_DEATH(HAL_GetSimValue(1, nullptr), "^HAL_GetSimValue called with a null value to fill\n");
  EXPECT_DEATH(HALSIM_GetSimDeviceHandle(nullptr),
               "^HALSIM_GetSimDeviceHandle called with a null name\n");
  EXPECT_DEATH(HALSIM_GetSimValueHandle(d, nullptr),
               "^HALSIM_GetSimValueHandle called with a null name\n");
}

// Devices come and go on one thread while others set and get their values
// and look them up: a value handle may go stale or come to mean another
// device's value, but no call may touch freed memory (ASan checks it). The
// devices keep coming and going until each user has made many calls.
TEST_F(HostSimDevicesTest, ADeviceFreedWhileItsValuesAreInUseTouchesNoFreedMemory) {
  // Churn continues until both users have made this many calls, so the amount of overlap does not
  // depend on how threads are scheduled.
  constexpr long kCallsEach = 300'000;
  std::atomic<HAL_SimDeviceHandle> current{0};
  std::atomic<HAL_SimValueHandle> value{0};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> calls[2] = {0, 0};
  auto user = [&](int which) {
    const HalValue mine = valueOf(static_cast<uint8_t>(which + 1), 8);
    while (!done.load()) {
      // Reloads the handle on each call, so a handle may be freed by the main thread between the
      // set and the get.
      HAL_SetSimValue(value.load(), &mine);
      HalValue out{};
      HAL_GetSimValue(value.load(), &out);
      // Unassigned, or what a user or the creator put there.
      if (out.type != 0 && out.type != 8) ++wrong;
      HALSIM_GetSimValueHandle(current.load(), "speed");
      HALSIM_GetSimDeviceHandle("Churn[1]");
      ++calls[which];
    }
  };
  std::thread first(user, 0);
  std::thread second(user, 1);
  long rounds = 0;
  while (calls[0].load() < kCallsEach || calls[1].load() < kCallsEach) {
    // Reusing the name works only because the previous round freed it; otherwise creation would
    // return 0 and fail the ASSERT.
    const HAL_SimDeviceHandle d = HAL_CreateSimDevice("Churn[1]");
    ASSERT_NE(d, 0);
    const HalValue initial = valueOf(0, 8);
    current = d;
    // Makes "speed" the device's second value.
    HAL_CreateSimValue(d, "angle", 0, &initial);
    value = HAL_CreateSimValue(d, "speed", 0, &initial);
    // Freed right after its handle is published, so users mostly work with stale handles. Some of
    // these come to point at a later round's device once its slot is reused.
    HAL_FreeSimDevice(d);
    ++rounds;
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(rounds, 0);
}

// --- start-up and extensions

TEST(HostStartTest, InitialisingAgainReturnsTrue) {
  // Repeated initialisation returns 1 whatever the arguments.
  EXPECT_EQ(HAL_Initialize(500, 0), 1);
  EXPECT_EQ(HAL_Initialize(0, 1), 1);
}

TEST(HostExtensionsTest, UsageReportsAreKeptPerResourceAndCounted) {
  // Counts earlier reports by probing until 0 comes back; null outputs are accepted when only the
  // count is needed. This run's reports then take indices from before onwards.
  int32_t before = 0;
  while (ZYNHOST_GetUsageReport(before, nullptr, nullptr) != 0) ++before;
  // Resources of this run's own: the reports outlive a test (--gtest_repeat).
  const std::string firstName = "ZYN_Unknown[1," + std::to_string(before) + "]";
  const std::string secondName = "ZYN_Unknown[3," + std::to_string(before) + "]";
  const HalString first = text(firstName.c_str());
  const HalString second = text(secondName.c_str());
  const HalString v1 = text("v1");
  const HalString v2 = text("v2");
  HAL_ReportUsage(&first, &v1);
  HAL_ReportUsage(&second, &v1);
  // A second report for the same resource raises its count to 2 and replaces its data, while its
  // index stays the same.
  HAL_ReportUsage(&first, &v2);

  HalString resource{};
  HalString data{};
  ASSERT_EQ(ZYNHOST_GetUsageReport(before, &resource, &data), 2) << "reported twice";
  EXPECT_EQ(std::string(resource.str, resource.len), firstName);
  EXPECT_EQ(std::string(data.str, data.len), "v2") << "the latest data";
  ASSERT_EQ(ZYNHOST_GetUsageReport(before + 1, &resource, &data), 1);
  EXPECT_EQ(std::string(resource.str, resource.len), secondName);
  // Indices past the last report, and negative ones, give 0.
  EXPECT_EQ(ZYNHOST_GetUsageReport(before + 2, &resource, &data), 0);
  EXPECT_EQ(ZYNHOST_GetUsageReport(-1, &resource, &data), 0);
}

}  // namespace
}  // namespace zyntest
