// The substitute's other services: errors and the console, status texts,
// the driver station, simulation devices, start-up and the usage reports it
// offers as an extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HalApi.h"
#include "zynhost/Extensions.h"

namespace zyntest {
namespace {

HalString text(const char* s) { return HalString{s, std::strlen(s)}; }

int32_t sendError(bool isError, int32_t code, const char* details, const char* location,
                  bool print) {
  const HalString d = text(details);
  const HalString l = text(location);
  const HalString c = text("");
  return HAL_SendError(isError, code, &d, &l, &c, print);
}

TEST(HostErrorsTest, PrintsErrorsAndWarningsThatAskForItForAPersonToRead) {
  testing::internal::CaptureStderr();
  sendError(false, -1154, "device 3 timed out", "", true);
  sendError(true, -7, "not printed", "", false);
  sendError(true, -1098, "bad handle", "Arm.cpp:12", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning -1154: device 3 timed out\n"
            "Error -1098: bad handle\n"
            "  at Arm.cpp:12\n");
}

TEST(HostErrorsTest, PrintsConsoleLinesToStandardOutput) {
  testing::internal::CaptureStdout();
  const HalString line = text("robot ready");
  EXPECT_EQ(HAL_SendConsoleLine(&line), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "robot ready\n");
}

TEST(HostErrorsTest, AHandlerTakesOverUntilItIsRemoved) {
  HALSIM_SetSendError([](HAL_Bool, int32_t code, const HalString*, const HalString*,
                         const HalString*, HAL_Bool) { return code + 1; });
  HALSIM_SetSendConsoleLine([](const HalString* line) { return static_cast<int32_t>(line->len); });
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(sendError(true, 41, "handled", "", true), 42);
  const HalString line = text("four");
  EXPECT_EQ(HAL_SendConsoleLine(&line), 4);
  HALSIM_SetSendError(nullptr);
  HALSIM_SetSendConsoleLine(nullptr);
  EXPECT_EQ(sendError(true, 41, "printed", "", true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error 41: printed\n");
}

TEST(HostErrorsTest, KnowsATextForEveryStatusItMeets) {
  for (int32_t code : {-1154, -1028, -1098, -1004, -44087, -44086, -35007, 44050}) {
    EXPECT_STRNE(HAL_GetErrorMessage(code), "Unknown status") << code;
  }
  EXPECT_STREQ(HAL_GetErrorMessage(-1154), "CAN receive timed out");
  EXPECT_STREQ(HAL_GetErrorMessage(12345), "Unknown status");
}

TEST(HostDriverStationTest, ARefreshTellsWhetherNewDataWasAnnounced) {
  HAL_RefreshDSData();
  EXPECT_FALSE(HAL_RefreshDSData()) << "nothing new";
  HALSIM_NotifyDriverStationNewData();
  EXPECT_TRUE(HAL_RefreshDSData());
  EXPECT_FALSE(HAL_RefreshDSData());
}

TEST(HostSimDevicesTest, DevicesAndValuesAreFoundByName) {
  const HAL_SimDeviceHandle device = HAL_CreateSimDevice("Lift[7]");
  ASSERT_NE(device, 0);
  EXPECT_EQ(HAL_CreateSimDevice("Lift[7]"), 0) << "names are unique";
  EXPECT_EQ(HAL_CreateSimDevice(nullptr), 0);
  HalValue initial{};
  initial.type = 8;
  initial.payload[0] = 5;
  const HAL_SimValueHandle value = HAL_CreateSimValue(device, "height", 1, &initial);
  ASSERT_NE(value, 0);
  EXPECT_EQ(HAL_CreateSimValue(device, "height", 1, &initial), 0) << "per device, too";
  EXPECT_EQ(HAL_CreateSimValue(0x7E57, "height", 1, &initial), 0) << "no such device";

  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Lift[7]"), device);
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Lift"), 0);
  EXPECT_EQ(HALSIM_GetSimValueHandle(device, "height"), value);
  EXPECT_EQ(HALSIM_GetSimValueHandle(device, "width"), 0);
  EXPECT_STREQ(HALSIM_GetSimDeviceName(device), "Lift[7]");
  HalValue out{};
  HAL_GetSimValue(value, &out);
  EXPECT_EQ(out.type, 8);
  EXPECT_EQ(out.payload[0], 5);

  HAL_FreeSimDevice(device);
  EXPECT_EQ(HALSIM_GetSimDeviceHandle("Lift[7]"), 0);
  EXPECT_STREQ(HALSIM_GetSimDeviceName(device), "");
  out.type = 99;
  HAL_GetSimValue(value, &out);
  EXPECT_EQ(out.type, 99) << "a freed value is left alone";
}

TEST(HostStartTest, InitialisesAtOnce) { EXPECT_EQ(HAL_Initialize(500, 0), 1); }

TEST(HostExtensionsTest, UsageReportsAreKeptPerResourceAndCounted) {
  int32_t before = 0;
  while (ZYNHOST_GetUsageReport(before, nullptr, nullptr) != 0) ++before;
  const HalString first = text("ZYN_Unknown[1,2]");
  const HalString second = text("ZYN_Unknown[3,4]");
  const HalString v1 = text("v1");
  const HalString v2 = text("v2");
  HAL_ReportUsage(&first, &v1);
  HAL_ReportUsage(&second, &v1);
  HAL_ReportUsage(&first, &v2);

  HalString resource{};
  HalString data{};
  ASSERT_EQ(ZYNHOST_GetUsageReport(before, &resource, &data), 2) << "reported twice";
  EXPECT_EQ(std::string(resource.str, resource.len), "ZYN_Unknown[1,2]");
  EXPECT_EQ(std::string(data.str, data.len), "v2") << "the latest data";
  ASSERT_EQ(ZYNHOST_GetUsageReport(before + 1, &resource, &data), 1);
  EXPECT_EQ(std::string(resource.str, resource.len), "ZYN_Unknown[3,4]");
  EXPECT_EQ(ZYNHOST_GetUsageReport(before + 2, &resource, &data), 0);
  EXPECT_EQ(ZYNHOST_GetUsageReport(-1, &resource, &data), 0);
}

}  // namespace
}  // namespace zyntest
