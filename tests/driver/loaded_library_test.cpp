// The built libZYNLibWpi.so, loaded by path with dlopen as the caller loads
// it, and reached only through getZynLibWpiDriver and the operation table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "HalApi.h"
#include "SimTiming.h"
#include "ZYNLibDriver.h"
#include "zynsim/SimBus.h"

namespace zyntest {
namespace {

using GetDriver = ZYNLibDriver* (*)();

constexpr uint32_t std11(uint32_t id) { return HAL_CAN_IS_FRAME_11BIT | id; }

class LoadedLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(ZYNLIBWPI_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getDriver_ = reinterpret_cast<GetDriver>(dlsym(handle_, "getZynLibWpiDriver"));
    ASSERT_NE(getDriver_, nullptr) << dlerror();
  }

  ScopedPausedTiming timing;
  zynsim::SimBus bus;

  static void* handle_;
  static GetDriver getDriver_;
};

void* LoadedLibraryTest::handle_ = nullptr;
GetDriver LoadedLibraryTest::getDriver_ = nullptr;

TEST_F(LoadedLibraryTest, ExportHandsOutOneDriver) {
  ZYNLibDriver* first = getDriver_();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getDriver_(), first);
}

TEST_F(LoadedLibraryTest, OnlyTheExportIsVisible) {
  EXPECT_EQ(dlsym(handle_, "_ZN6zynlib15ZynLibWpiDriver10initializeEv"), nullptr);
  EXPECT_EQ(dlsym(handle_, "_ZN6zynlib15deviceUsageNameERKNS_11DeviceUsageE"), nullptr);
}

TEST_F(LoadedLibraryTest, InitializeReturnsTheHostsResult) {
  ZYNLibDriver* driver = getDriver_();
  EXPECT_EQ(driver->initialize(), HAL_Initialize(500, 0));
  EXPECT_EQ(driver->initialize(), HAL_Initialize(500, 0)) << "no memory of an earlier call";
}

TEST_F(LoadedLibraryTest, EmptyHookDoesNothing) {
  getDriver_()->emptyHook();
  EXPECT_EQ(bus.sentCount(), 0u);
}

TEST_F(LoadedLibraryTest, FramesGoOutAndComeBackThroughTheTable) {
  ZYNLibDriver* driver = getDriver_();
  const uint8_t out[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  int32_t status = -1;
  driver->canSendMessage(1, std11(0x201), out, 3, 0, &status);
  EXPECT_EQ(status, 0);
  driver->canSendMessage(1, std11(0x203), out, 12, 0, &status);
  EXPECT_EQ(status, 0) << "12 bytes go out as CAN FD";
  driver->canSendZeroedFrame(1, std11(0x202), 2, 0, &status);
  const auto sent = bus.sentFrames();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].messageId, std11(0x201));
  EXPECT_EQ(std::memcmp(sent[0].data, out, 3), 0);
  EXPECT_EQ(sent[1].flags, HAL_CAN_FD_DATALENGTH);
  EXPECT_EQ(sent[1].length, 12);
  EXPECT_EQ(sent[2].messageId, std11(0x202) | HAL_CAN_IS_FRAME_REMOTE);
  EXPECT_EQ(sent[2].length, 2);

  bus.inject(1, std11(0x301), {0xAB});
  uint32_t id = std11(0x301);
  uint8_t data[64] = {};
  uint8_t length = 0;
  uint64_t stamp = 0;
  driver->canReceiveMessage(1, &id, 0, data, &length, &stamp, &status);
  EXPECT_EQ(status, 0);
  HALSIM_StepTiming(150'000);
  driver->canReceiveMessageWithTimeout(1, &id, 0, data, &length, &stamp, 100, &status);
  EXPECT_EQ(status, -1154) << "cached frame, 150 ms old";
  EXPECT_EQ(data[0], 0xAB);
  EXPECT_EQ(driver->translateStatus(status), 2);
}

}  // namespace
}  // namespace zyntest
