// The built libZYNLibWpi.so, loaded by path with dlopen as the caller loads
// it, and reached only through getZynLibWpiDriver and the operation table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ZYNLibDriver.h"
#include "zynhost/SimHal.h"
#include "zynhost/Util.h"

namespace {

using GetDriver = ZYNLibDriver* (*)();

class LoadedLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(ZYNLIBWPI_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getDriver_ = reinterpret_cast<GetDriver>(dlsym(handle_, "getZynLibWpiDriver"));
    ASSERT_NE(getDriver_, nullptr) << dlerror();
  }

  LoadedLibraryTest() {
    zynhost::sim::Reset();
    zynhost::sim::SetConsoleEcho(false);
    zynhost::clock::Pause();
    zynhost::clock::Set(2'000'000);
  }
  ~LoadedLibraryTest() override {
    zynhost::sim::Reset();
    zynhost::clock::Reset();
  }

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

TEST_F(LoadedLibraryTest, InitializeCallsTheHostEveryTime) {
  ZYNLibDriver* driver = getDriver_();
  EXPECT_EQ(driver->initialize(), 1);
  EXPECT_EQ(driver->initialize(), 1);
  EXPECT_EQ(zynhost::sim::InitializeCount(), 2);
}

TEST_F(LoadedLibraryTest, EmptyHookDoesNothing) {
  getDriver_()->emptyHook();
  EXPECT_EQ(zynhost::sim::InitializeCount(), 0);
  EXPECT_TRUE(zynhost::sim::SentFrames().empty());
}

TEST_F(LoadedLibraryTest, FramesGoOutAndComeBackThroughTheTable) {
  ZYNLibDriver* driver = getDriver_();
  const uint8_t out[3] = {1, 2, 3};
  int32_t status = -1;
  driver->canSendMessage(1, 0x201, out, 3, 0, &status);
  EXPECT_EQ(status, 0);
  driver->canSendZeroedFrame(1, 0x202, 2, 0, &status);
  const auto sent = zynhost::sim::SentFrames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].messageId, 0x201u);
  EXPECT_EQ(std::memcmp(sent[0].data, out, 3), 0);
  EXPECT_EQ(sent[1].messageId, 0x40000202u);
  EXPECT_EQ(sent[1].length, 2);

  zynhost::sim::InjectFrame(1, 0x301, {0xAB});
  uint32_t id = 0x301;
  uint8_t data[64] = {};
  uint8_t length = 0;
  uint64_t stamp = 0;
  driver->canReceiveMessage(1, &id, 0, data, &length, &stamp, &status);
  EXPECT_EQ(status, 0);
  zynhost::clock::Step(150'000);
  driver->canReceiveMessageWithTimeout(1, &id, 0, data, &length, &stamp, 100, &status);
  EXPECT_EQ(status, -1154) << "cached frame, 150 ms old";
  EXPECT_EQ(data[0], 0xAB);
  EXPECT_EQ(driver->translateStatus(status), 2);
}

}  // namespace
