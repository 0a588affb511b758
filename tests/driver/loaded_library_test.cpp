// The built libZYNLibWpi.so (ZYNLibWpi.dll), loaded by path as the caller
// loads it, and reached only through getZynLibWpiDriver and the operation
// table.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <string>

#include "HalApi.h"
#include "SimTiming.h"
#include "ZYNLibDriver.h"
#include "zynplatform/Platform.h"
#include "zynsim/SimBus.h"

namespace zyntest {
namespace {

using GetDriver = ZYNLibDriver* (*)();

// Marks a standard 11-bit ID by OR-ing in the flag. For example, std11(0x201) is 0x201 with
// HAL_CAN_IS_FRAME_11BIT set.
constexpr uint32_t std11(uint32_t id) { return HAL_CAN_IS_FRAME_11BIT | id; }

// Opens the built library once per suite by its path and looks up its single export. Each test
// reaches the driver only through the pointer that export returns. Each test also gets its own
// paused clock and simulated bus.
class LoadedLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    handle_ = zynplatform::OpenLibrary(ZYNLIBWPI_PATH, error);
    // The loader's error text is shown when the file cannot be opened.
    ASSERT_NE(handle_, nullptr) << error;
    getDriver_ = reinterpret_cast<GetDriver>(
        zynplatform::FindSymbol(handle_, "getZynLibWpiDriver"));
    ASSERT_NE(getDriver_, nullptr);
  }

  // Declared before bus, so the paused timing is built first and destroyed last. Time moves only
  // when a test steps it.
  ScopedPausedTiming timing;
  zynsim::SimBus bus;

  static void* handle_;
  static GetDriver getDriver_;
};

void* LoadedLibraryTest::handle_ = nullptr;
GetDriver LoadedLibraryTest::getDriver_ = nullptr;

// The export returns the same pointer on every call, so callers may keep it.
TEST_F(LoadedLibraryTest, ExportHandsOutOneDriver) {
  ZYNLibDriver* first = getDriver_();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getDriver_(), first);
}

TEST_F(LoadedLibraryTest, OnlyTheExportIsVisible) {
  for (const char* name : {"_ZN6zynlib15ZynLibWpiDriver10initializeEv",
                           "_ZN6zynlib15deviceUsageNameERKNS_11DeviceUsageE",
                           "_ZN11zynplatform7ReserveEy", "_ZN11zynplatform7ReserveEm"}) {
    // Each internal symbol, named by its mangled form, must not resolve through the library
    // handle.
    EXPECT_EQ(zynplatform::FindSymbol(handle_, name), nullptr) << name;
  }
}

// A caller may unload the library while its own globals and threads still
// hold the driver: the library stays loaded until the process ends (linked
// with -z nodelete on Linux; pinned on first use on Windows).
TEST_F(LoadedLibraryTest, StaysLoadedWhenTheCallerUnloadsIt) {
  ZYNLibDriver* driver = getDriver_();
#if defined(_WIN32)
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCSTR>(getDriver_), &module));
  // Our reference, and the loader's from the start: more than enough to
  // unload an unpinned DLL.
  for (int i = 0; i < 4; ++i) FreeLibrary(module);
  HMODULE still = nullptr;
  EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(getDriver_), &still))
      << "the DLL was unloaded";
#else
  // The second dlopen adds a reference. The four dlclose calls then drop more references than were
  // ever taken, so only a no-delete load can keep the library mapped. RTLD_NOLOAD checks that it
  // is still resident without loading it again.
  void* again = dlopen(ZYNLIBWPI_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(again, nullptr);
  for (int i = 0; i < 4; ++i) dlclose(handle_);
  EXPECT_NE(dlopen(ZYNLIBWPI_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";
#endif
  // The pointer handed out before the unload attempts is still the one returned.
  EXPECT_EQ(getDriver_(), driver);
  EXPECT_EQ(driver->translateStatus(-1154), 2) << "and its code still runs";
}

TEST_F(LoadedLibraryTest, InitializeReturnsTheHostsResult) {
  ZYNLibDriver* driver = getDriver_();
  // initialize must return exactly what HAL_Initialize returns, on the first call and on a repeat.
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
  // The 3-byte frame goes out as classic CAN. The 12-byte one is over 8 bytes, so its flags must
  // carry HAL_CAN_FD_DATALENGTH, as checked on sent[1].
  driver->canSendMessage(1, std11(0x201), out, 3, 0, &status);
  EXPECT_EQ(status, 0);
  driver->canSendMessage(1, std11(0x203), out, 12, 0, &status);
  EXPECT_EQ(status, 0) << "12 bytes go out as CAN FD";
  // The zeroed frame goes out as a remote frame. HAL_CAN_IS_FRAME_REMOTE is ORed into its ID, and
  // its length of 2 is kept.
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
  // Stepping the paused clock 150 ms past the receive makes the cached frame older than the 100 ms
  // timeout. The timed receive therefore returns the cached byte with status -1154 instead of 0.
  HALSIM_StepTiming(150'000);
  driver->canReceiveMessageWithTimeout(1, &id, 0, data, &length, &stamp, 100, &status);
  EXPECT_EQ(status, -1154) << "cached frame, 150 ms old";
  EXPECT_EQ(data[0], 0xAB);
  // The same translateStatus mapping of -1154 to 2 that the unload test uses.
  EXPECT_EQ(driver->translateStatus(status), 2);
}

}  // namespace
}  // namespace zyntest
