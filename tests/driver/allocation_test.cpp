// Counts heap allocations: once warm, no operation allocates, except
// reportUsage (its name) and opening a stream session (its buffer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "NullHost.h"
#include "SimTiming.h"
#include "testing/ZynLibWpiTesting.h"

namespace {
// Counts every allocation that reaches the replaced operator new below, from any thread. Tests
// read it before and after a batch of operations and compare only the difference, so relaxed
// ordering is enough.
std::atomic<long> gAllocations{0};
}  // namespace

// Every allocation of this test program goes through here. The replaced
// operators pair malloc with free by design, which GCC cannot see through
// once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // The count is taken before malloc is called, so a request that then fails is still counted.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is raised to one byte so that malloc gives a distinct pointer, as operator
  // new must. A null result becomes std::bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The array form and both nothrow forms forward to the counting operator, so each allocation is
// counted exactly once, whichever form the code uses.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The nothrow form turns the bad_alloc of a failed allocation into a null return.
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Every delete form calls free, matching the malloc in operator new. The sized forms ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zyntest {
namespace {

// An operation run against a warmed driver and its null host. The name labels the test instance
// and the failure message.
struct Operation {
  const char* name;
  std::function<void(ZYNLibDriver&, NullHost&)> run;
};

class SteadyState : public testing::TestWithParam<Operation> {};

// Each operation is run once to build any one-time statics. Then 100 further runs must add no
// allocations, so a single stray allocation per run would show as 100.
TEST_P(SteadyState, AllocatesNothing) {
  NullHost host;
  ScopedPausedTiming timing;
  const zynlib::OwnedDriver impl = zynlib::NewDriver();
  ZYNLibDriver& driver = *impl;

  // Warm up: the cache knows the IDs, a session is open.
  uint8_t data[64];
  uint8_t length;
  uint64_t stamp;
  int32_t status;
  // Receiving IDs 0 to 15 on bus 0 makes the cache know them. So IDs 5, 7 and 9 used below have
  // been seen, while 999 has not.
  for (uint32_t id = 0; id < 16; ++id) {
    driver.canReceiveNewMessage(0, id, data, &length, &stamp, &status);
  }
  // A fresh driver hands out handle 1 for its first session, which streamRead reads. The session
  // is opened here because opening allocates its buffer.
  const uint32_t session = driver.canOpenStreamSession(0, 0, 0, 64, &status);
  ASSERT_EQ(session, 1u);
  GetParam().run(driver, host);  // first run may warm lazy statics

  const long before = gAllocations.load();
  for (int i = 0; i < 100; ++i) GetParam().run(driver, host);
  EXPECT_EQ(gAllocations.load() - before, 0) << GetParam().name;
}

std::string nameOf(const testing::TestParamInfo<Operation>& info) { return info.param.name; }

// Shared output buffers for every operation. Being globals, they let each lambda capture nothing.
uint8_t gData[64];
uint8_t gLength;
uint64_t gStamp;
int32_t gStatus;
StreamItem gItems[64];
uint32_t gCount;

INSTANTIATE_TEST_SUITE_P(
    Operations, SteadyState,
    testing::Values(
        Operation{"send", [](ZYNLibDriver& d,
                             NullHost&) { d.canSendMessage(0, 1, gData, 8, 0, &gStatus); }},
        Operation{"zeroedFrame",
                  [](ZYNLibDriver& d, NullHost&) { d.canSendZeroedFrame(0, 1, 8, 0, &gStatus); }},
        Operation{"freshReceive",
                  [](ZYNLibDriver& d, NullHost& h) {
                    // The receive cases differ only in the status the null host answers with and
                    // in whether the ID was seen during warm-up. This lets each path through
                    // canReceiveMessage be measured on its own.
                    h.receiveStatus = 0;
                    const uint32_t id = 5;
                    d.canReceiveMessage(0, &id, 0, gData, &gLength, &gStamp, &gStatus);
                  }},
        Operation{"cachedReceive",
                  [](ZYNLibDriver& d, NullHost& h) {
                    h.receiveStatus = -44087;
                    const uint32_t id = 5;
                    d.canReceiveMessage(0, &id, 0, gData, &gLength, &gStamp, &gStatus);
                  }},
        Operation{"missedReceive",
                  [](ZYNLibDriver& d, NullHost& h) {
                    // ID 999 lies outside the warm-up range of 0 to 15, so the cache has nothing
                    // for it.
                    h.receiveStatus = -44087;
                    const uint32_t id = 999;
                    d.canReceiveMessage(0, &id, 0, gData, &gLength, &gStamp, &gStatus);
                  }},
        Operation{"receiveWithTimeout",
                  [](ZYNLibDriver& d, NullHost& h) {
                    h.receiveStatus = -44087;
                    const uint32_t id = 7;
                    d.canReceiveMessageWithTimeout(0, &id, 0, gData, &gLength, &gStamp, 100,
                                                   &gStatus);
                  }},
        Operation{"receiveNew",
                  [](ZYNLibDriver& d, NullHost& h) {
                    h.receiveStatus = 0;
                    d.canReceiveNewMessage(0, 9, gData, &gLength, nullptr, &gStatus);
                  }},
        // The cache's memory is reserved when the driver is made: an ID
        // never seen before is cached without an allocation either.
        Operation{"receiveOfANewId",
                  [](ZYNLibDriver& d, NullHost& h) {
                    // The static counter gives every run a new ID, from 0x1000 upward. It uses bus
                    // 1, which the warm-up never touched, so each run adds a fresh cache entry.
                    static uint32_t next = 0x1000;
                    h.receiveStatus = 0;
                    const uint32_t id = next++;
                    d.canReceiveMessage(1, &id, 0, gData, &gLength, &gStamp, &gStatus);
                  }},
        Operation{"streamRead",
                  [](ZYNLibDriver& d, NullHost& h) {
                    // The null host reports 64 items, which fills the whole buffer passed for
                    // session 1.
                    h.streamCount = 64;
                    d.canReadStreamSession(1, gItems, 64, &gCount, &gStatus);
                  }},
        Operation{"streamReadUnknown",
                  [](ZYNLibDriver& d, NullHost&) {
                    // Handle 77 was never opened, and the failed lookup must not allocate either.
                    d.canReadStreamSession(77, gItems, 64, &gCount, &gStatus);
                  }},
        Operation{"closeUnknown", [](ZYNLibDriver& d, NullHost&) { d.canCloseStreamSession(77); }},
        Operation{"simulation",
                  [](ZYNLibDriver& d, NullHost&) {
                    // The host allocates for a new device or value; the
                    // driver must not, so only calls the host answers from
                    // what it has are counted.
                    static const int32_t device = HAL_CreateSimDevice("allocations");
                    static const HalValue initial{{0x2A}, /*type=*/8, 0};
                    static const int32_t value = HAL_CreateSimValue(device, "v", 0, &initial);
                    DriverValue v{};
                    d.simCreateDevice("allocations");      // taken: refused
                    d.simCreateValue(0x7E57, "y", 0, &v);  // no such device
                    d.simSetValue(value, &v);
                    d.simGetValue(value, &v);
                    d.simFreeDevice(0x7E57);
                  }},
        Operation{"timing",
                  [](ZYNLibDriver& d, NullHost&) {
                    d.getOutputsEnabled();
                    d.waitForNotifierAlarm(0x7E57, 20'000);  // no such notifier: returns
                    d.getMonotonicTime();
                    d.getNow();
                    d.destroyNotifier(0x7E57);
                  }},
        Operation{"diagnostics",
                  [](ZYNLibDriver& d, NullHost&) {
                    d.getErrorMessage(-1154);
                    d.sendError(-1, "details", true);
                    d.sendWarning(-1, "details", false);
                    d.sendConsoleLine("line");
                    d.translateStatus(-1154);
                    d.emptyHook();
                    d.initialize();
                  }}),
    nameOf);

// Proves the counter sees the driver's allocations at all: each of the two operations excluded
// above must raise it. A zero in SteadyState therefore cannot come from a counter that never runs.
TEST(Allocations, OnlyUsageReportsAndStreamOpensAllocate) {
  NullHost host;
  const zynlib::OwnedDriver owned = zynlib::NewDriver();
  ZYNLibDriver& driver = *owned;
  int32_t status;
  long before = gAllocations.load();
  driver.reportUsage(5, 1, 2);
  EXPECT_GT(gAllocations.load() - before, 0) << "the name is built on the heap";
  before = gAllocations.load();
  // An 8-entry session, closed again at the end of the test.
  const uint32_t session = driver.canOpenStreamSession(0, 0, 0, 8, &status);
  EXPECT_GT(gAllocations.load() - before, 0) << "the buffer";
  driver.canCloseStreamSession(session);
}

}  // namespace
}  // namespace zyntest
