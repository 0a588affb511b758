// The substitute before HAL_Initialize. This program alone does not
// initialise the HAL first: each case runs in a child process of its own
// (a death test forks), so the program itself stays uninitialised.
//
// On the framework, nearly every HAL_ and HALSIM_ call made before
// HAL_Initialize crashes; here each aborts with one line naming the call.
// HAL_CreateNotifier and HAL_CreateSimDevice initialise the HAL themselves;
// the clock may be read, and HAL_GetErrorMessage needs nothing.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HalApi.h"
#include "PrintAs.h"

namespace zyntest {
namespace {

struct EarlyCall {
  const char* name;
  void (*call)();
};
ZYN_PRINT_PARAM_AS(EarlyCall, param.name)

HalFrame gFrame{};
HalTimedFrame gTimed{};
HalStreamFrame gRecords[1]{};
HalValue gValue{};
HalString gText{"text", 4};
int32_t gStatus = 0;
uint32_t gCount = 0;
float gUtilization = 0;

void sendCallback(const char*, void*, int32_t, uint32_t, const HalFrame*, int32_t, int32_t*) {}
void receiveCallback(const char*, void*, int32_t, uint32_t, HalTimedFrame*, int32_t*) {}
void openCallback(const char*, void*, int32_t*, int32_t, uint32_t, uint32_t, uint32_t, int32_t*) {}
void closeCallback(const char*, void*, int32_t) {}
void readCallback(const char*, void*, int32_t, HalStreamFrame*, uint32_t, uint32_t*, int32_t*) {}
void statusCallback(const char*, void*, int32_t, float*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                    int32_t*) {}
int32_t errorHandler(HAL_Bool, int32_t, const HalString*, const HalString*, const HalString*,
                     HAL_Bool) {
  return 0;
}
int32_t consoleHandler(const HalString*) { return 0; }

#define ZYN_EARLY(name, ...)               \
  EarlyCall {                              \
#name, [] { (void)name(__VA_ARGS__); } \
  }

const EarlyCall kEarlyCalls[] = {
    ZYN_EARLY(HAL_CAN_SendMessage, 0, 0x123, &gFrame, 0, &gStatus),
    ZYN_EARLY(HAL_CAN_ReceiveMessage, 0, 0x123, &gTimed, &gStatus),
    ZYN_EARLY(HAL_CAN_GetCANStatus, 0, &gUtilization, &gCount, &gCount, &gCount, &gCount, &gStatus),
    ZYN_EARLY(HAL_CAN_OpenStreamSession, 0, 0x100, 0x700, 8, &gStatus),
    ZYN_EARLY(HAL_CAN_ReadStreamSession, 1, gRecords, 1, &gCount, &gStatus),
    ZYN_EARLY(HAL_CAN_CloseStreamSession, 1),
    ZYN_EARLY(HAL_FreeSimDevice, 1),
    ZYN_EARLY(HAL_CreateSimValue, 1, "value", 0, &gValue),
    ZYN_EARLY(HAL_SetSimValue, 1, &gValue),
    ZYN_EARLY(HAL_GetSimValue, 1, &gValue),
    ZYN_EARLY(HAL_GetOutputsEnabled),
    ZYN_EARLY(HAL_RefreshDSData),
    ZYN_EARLY(HAL_SetNotifierAlarm, 1, 10, 0, 0, 0, &gStatus),
    ZYN_EARLY(HAL_CancelNotifierAlarm, 1, 0, &gStatus),
    ZYN_EARLY(HAL_DestroyNotifier, 1),
    ZYN_EARLY(HAL_SendError, 1, -1, &gText, &gText, &gText, 1),
    ZYN_EARLY(HAL_SendConsoleLine, &gText),
    ZYN_EARLY(HAL_ReportUsage, &gText, &gText),
    ZYN_EARLY(HALSIM_RegisterCanSendMessageCallback, sendCallback, nullptr),
    ZYN_EARLY(HALSIM_CancelCanSendMessageCallback, 1),
    ZYN_EARLY(HALSIM_RegisterCanReceiveMessageCallback, receiveCallback, nullptr),
    ZYN_EARLY(HALSIM_CancelCanReceiveMessageCallback, 1),
    ZYN_EARLY(HALSIM_RegisterCanOpenStreamCallback, openCallback, nullptr),
    ZYN_EARLY(HALSIM_CancelCanOpenStreamCallback, 1),
    ZYN_EARLY(HALSIM_RegisterCanCloseStreamCallback, closeCallback, nullptr),
    ZYN_EARLY(HALSIM_CancelCanCloseStreamCallback, 1),
    ZYN_EARLY(HALSIM_RegisterCanReadStreamCallback, readCallback, nullptr),
    ZYN_EARLY(HALSIM_CancelCanReadStreamCallback, 1),
    ZYN_EARLY(HALSIM_RegisterCanGetCANStatusCallback, statusCallback, nullptr),
    ZYN_EARLY(HALSIM_CancelCanGetCANStatusCallback, 1),
    ZYN_EARLY(HALSIM_ResetCanData),
    ZYN_EARLY(HALSIM_PauseTiming),
    ZYN_EARLY(HALSIM_ResumeTiming),
    ZYN_EARLY(HALSIM_IsTimingPaused),
    ZYN_EARLY(HALSIM_StepTiming, 10),
    ZYN_EARLY(HALSIM_StepTimingAsync, 10),
    ZYN_EARLY(HALSIM_RestartTiming),
    ZYN_EARLY(HALSIM_GetNextNotifierTimeout),
    ZYN_EARLY(HALSIM_SetSendError, errorHandler),
    ZYN_EARLY(HALSIM_SetSendConsoleLine, consoleHandler),
    ZYN_EARLY(HALSIM_SetDriverStationEnabled, 1),
    ZYN_EARLY(HALSIM_SetDriverStationDsAttached, 1),
    ZYN_EARLY(HALSIM_NotifyDriverStationNewData),
    ZYN_EARLY(HALSIM_GetSimDeviceHandle, "device"),
    ZYN_EARLY(HALSIM_GetSimValueHandle, 1, "value"),
    ZYN_EARLY(HALSIM_GetSimDeviceName, 1),
};

class BeforeInitialize : public testing::TestWithParam<EarlyCall> {};

TEST_P(BeforeInitialize, TheCallAbortsNamingItself) {
  EXPECT_DEATH(GetParam().call(),
               std::string("^") + GetParam().name + " called before HAL_Initialize\n");
}

INSTANTIATE_TEST_SUITE_P(EveryCallThatNeedsTheHal, BeforeInitialize, testing::ValuesIn(kEarlyCalls),
                         [](const auto& info) { return std::string(info.param.name); });

uint64_t steadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// These run in this uninitialised process itself, and initialise nothing.
TEST(BeforeInitializeTest, TheClocksAndTheStatusTextsNeedNoHal) {
  const uint64_t before = steadyMicros();
  const uint64_t now = WPI_Now();
  const uint64_t monotonic = HAL_GetMonotonicTime();
  const uint64_t after = steadyMicros();
  EXPECT_GE(now, before) << "wpiutil's plain clock: the steady clock in microseconds";
  EXPECT_LE(now, after);
  EXPECT_NE(monotonic, 0u) << "the HAL's clock is never 0 at start";
  EXPECT_GE(monotonic, before) << "the steady clock plus an offset that starts at 0";
  EXPECT_LE(monotonic, after);
  EXPECT_STREQ(HAL_GetErrorMessage(-1154), "HAL: CAN Receive has Timed Out");
  EXPECT_FALSE(WPI_WaitForObject(0x03000000)) << "no such object";
  // Still uninitialised: a call that needs the HAL aborts.
  EXPECT_DEATH(HALSIM_PauseTiming(), "HALSIM_PauseTiming called before HAL_Initialize");
}

// Each child exits 0 only if everything after the first call worked.
TEST(BeforeInitializeTest, CreatingANotifierInitialisesTheHal) {
  EXPECT_EXIT(
      {
        int32_t status = 0;
        const int32_t notifier = HAL_CreateNotifier(&status);
        HALSIM_PauseTiming();
        HALSIM_StepTimingAsync(10);
        HAL_DestroyNotifier(notifier);
        std::exit(status == 0 && notifier != 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(BeforeInitializeTest, CreatingASimDeviceInitialisesTheHal) {
  EXPECT_EXIT(
      {
        const int32_t device = HAL_CreateSimDevice("Early[1]");
        const bool found = HALSIM_GetSimDeviceHandle("Early[1]") == device;
        HAL_FreeSimDevice(device);
        std::exit(device != 0 && found ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// HAL_Initialize hooks the HAL's clock into wpi::util::Now: stepped ten
// seconds ahead, the two read the same, and no longer the steady clock.
TEST(BeforeInitializeTest, InitialisingMakesNowReadTheHalsClock) {
  EXPECT_EXIT(
      {
        const bool initialized = HAL_Initialize(500, 0) != 0;
        HALSIM_PauseTiming();
        HALSIM_StepTimingAsync(10'000'000);
        const uint64_t now = WPI_Now();
        const bool same = now == HAL_GetMonotonicTime();
        const bool ahead = now >= steadyMicros() + 9'000'000;
        std::exit(initialized && same && ahead ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The first initialisation looks for simulation extensions: with
// HALSIM_EXTENSIONS not set at all, the HAL says so on standard output,
// once, unless told not to before.
struct ExtensionsCase {
  const char* name;
  const char* extensions;  // HALSIM_EXTENSIONS, or nullptr: not set
  bool silenced;           // HAL_SetShowExtensionsNotFoundMessages(0) first
  bool byNotifier;         // initialised by HAL_CreateNotifier, not HAL_Initialize
  const char* printed;
};
ZYN_PRINT_PARAM_AS(ExtensionsCase, param.name)

const ExtensionsCase kExtensionsCases[] = {
    {"NotSet", nullptr, false, false, "HAL Extensions: No extensions found\n"},
    {"NotSetAndInitialisedByANotifier", nullptr, false, true,
     "HAL Extensions: No extensions found\n"},
    {"NotSetButSilenced", nullptr, true, false, ""},
    {"SetButEmpty", "", false, false, ""},
};

class ExtensionsMessage : public testing::TestWithParam<ExtensionsCase> {};

// In the child: standard output goes to a file; exits 0 when it holds
// exactly what the case expects, else prints what it holds and exits 1.
[[noreturn]] void initialiseAndCheckStandardOutput(const ExtensionsCase& c) {
  std::FILE* captured = std::tmpfile();
  if (captured == nullptr || dup2(fileno(captured), STDOUT_FILENO) < 0) std::_Exit(2);
#if defined(_WIN32)
  // The C runtime's environment, which the HAL reads: "NAME=" removes it.
  const std::string setting = std::string("HALSIM_EXTENSIONS=") + (c.extensions ? c.extensions : "");
  if (_putenv(setting.c_str()) != 0) std::_Exit(2);
#else
  if (c.extensions == nullptr) {
    unsetenv("HALSIM_EXTENSIONS");
  } else {
    setenv("HALSIM_EXTENSIONS", c.extensions, 1);
  }
#endif
  if (c.silenced) HAL_SetShowExtensionsNotFoundMessages(0);
  if (c.byNotifier) {
    int32_t status = 0;
    HAL_DestroyNotifier(HAL_CreateNotifier(&status));
  }
  HAL_Initialize(500, 0);
  HAL_Initialize(500, 0);  // again: nothing more
  std::fflush(stdout);
  std::string text(4096, '\0');
  std::rewind(captured);
  text.resize(std::fread(text.data(), 1, text.size(), captured));
#if defined(_WIN32)
  // Standard output in text mode, as a program's is there: CR LF.
  std::erase(text, '\r');
#endif
  if (text == c.printed) std::_Exit(0);
  std::fprintf(stderr, "standard output held '%s'", text.c_str());
  std::_Exit(1);
}

TEST_P(ExtensionsMessage, IsPrintedOnceWhenTheVariableIsNotSetAndNotSilenced) {
#if defined(_WIN32)
  if (GetParam().extensions != nullptr && *GetParam().extensions == '\0') {
    GTEST_SKIP() << "Windows' C runtime cannot hold a variable set to the empty text: "
                    "setting it so removes it";
  }
#endif
  EXPECT_EXIT(initialiseAndCheckStandardOutput(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtensionsMessage, testing::ValuesIn(kExtensionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyntest
