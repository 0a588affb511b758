// The frame cache under contention: readers that never pause against
// writers of the same key in both lanes, with one read in every few
// thousand held between the state it read and the bytes it copies.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "FrameCache.h"
#include "HalApi.h"
#include "StampedFrames.h"
#include "ZynLibWpiDriver.h"

namespace zyntest {
namespace {

// Two readers start first and read one key over and over; three writers
// store new frames under it, with stamps in the order they were taken, until
// both readers have read their share. The first writer owns the key and
// stores in its lane 0, the other two take turns in its lane 1, so both
// lanes, the writers' giving way and the readers' holding writers off all
// happen. Every frame read must be one frame stored, whole, and never older
// than one read before.
//
// Left to the scheduler, a reader is rarely caught between the state it
// read and the bytes it copies long enough for a copy to be stored over:
// a whole store and the start of the next must fit in between. So one read
// in every kPauseEvery waits there (a hook of the cache's, compiled into
// this test only) until two more frames went into the lane it reads, as if
// it had been preempted: the copy it is about to read is then being, or has
// been, stored over, and only its check of the state keeps the mix out.
namespace pausing {

std::atomic<long> gStoresInLane[2];
thread_local bool tPauseNext = false;

struct Hooks {
  static void midStore() {}
  static void midInsert() {}
  static void midRead(int lane) {
    if (!tPauseNext) return;
    tPauseNext = false;
    // Lanes 1 and 2 are both the other writers'.
    std::atomic<long>& stores = gStoresInLane[lane == 0 ? 0 : 1];
    const long start = stores.load();
    eventually([&] { return stores.load() >= start + 2; });
  }
};

}  // namespace pausing

TEST(CacheUnderContentionTest, ReadersGetWholeFramesThatNeverGoBackInTime) {
  zynlib::FrameCache cache;
  constexpr zynlib::FrameKey kKey{0, 0x321};
  constexpr long kReadsEach = 100'000;
  constexpr long kPauseEvery = 2'000;
  std::atomic<uint64_t> nextStamp{1};
  std::atomic<bool> ownerStored{false};
  std::atomic<int> readersDone{0};
  std::atomic<long> mixed{0};
  std::atomic<long> backwards{0};
  std::atomic<long> whole{0};
  pausing::gStoresInLane[0] = 0;
  pausing::gStoresInLane[1] = 0;

  auto reader = [&] {
    uint64_t last = 0;
    for (long n = 0; n < kReadsEach;) {
      zynlib::CachedFrame frame;
      pausing::tPauseNext = n % kPauseEvery == kPauseEvery - 1;
      if (!cache.load<pausing::Hooks>(kKey, frame)) continue;  // no frame yet
      ++n;
      (stamped::whole(frame.timestamp, frame.data, frame.length) ? whole : mixed)++;
      if (frame.timestamp < last) ++backwards;
      last = frame.timestamp;
    }
    ++readersDone;
  };
  // The first writer stores first, and so owns lane 0; the others store in
  // lane 1. A writer that gave way stored nothing.
  auto writer = [&](int lane) {
    if (lane == 1) {
      while (!ownerStored.load()) std::this_thread::yield();
    }
    while (readersDone.load() < 2) {
      const uint64_t stamp = nextStamp.fetch_add(1);
      uint8_t data[64];
      stamped::fill(stamp, data);
      if (cache.store(kKey, stamp, stamped::lengthOf(stamp), data) ==
          zynlib::StoreResult::kStored) {
        ++pausing::gStoresInLane[lane];
      }
      ownerStored = true;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  threads.emplace_back(writer, 0);
  threads.emplace_back(writer, 1);
  threads.emplace_back(writer, 1);
  for (auto& t : threads) t.join();

  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(whole.load(), 2 * kReadsEach);
  EXPECT_GT(pausing::gStoresInLane[0].load(), 0);
  EXPECT_GT(pausing::gStoresInLane[1].load(), 0);
}

}  // namespace
}  // namespace zyntest

// The driver's cache, read as a receive's fallback reads it, with hooks.
namespace zynlib {
struct DriverCacheAccess {
  template <class Hooks>
  static bool load(ZynLibWpiDriver& driver, FrameKey key, CachedFrame& out) {
    return driver.frameCache.load<Hooks>(key, out);
  }
};
}  // namespace zynlib

namespace zyntest {
namespace {

// Through the driver: two threads poll one ID (the first owns it, the other
// stores in its lane 1), from a host whose stamps only grow; a frame is new
// on every other poll, and the polls between fall back to the cache. A
// third thread reads the ID and is stopped mid-read after its first two
// attempts met new frames from the owner, so that it holds writers off
// while stopped; the other poller starts once it is.
// Every frame a receive hands out must be at least as new as the newest one
// handed out by a receive that ended before it began.
namespace polled {

std::atomic<long> gOwnerFresh{0};  // fresh frames the owner's receives handed out

// The stopped reader: attempts 1 and 2 at lane 0 each wait for two more of
// the owner's fresh frames, so that the copy they read is stored over; the
// third stops until the test lets it go.
std::atomic<bool> gStopped{false};
std::atomic<bool> gGoOn{false};
thread_local int tAttempt = -1;  // -1: not the stopped reader

struct Hooks {
  static void midStore() {}
  static void midInsert() {}
  static void midRead(int lane) {
    if (tAttempt < 0 || lane != 0) return;
    if (tAttempt < 2) {
      ++tAttempt;
      const long start = gOwnerFresh.load();
      eventually([&] { return gOwnerFresh.load() >= start + 2; });
      return;
    }
    tAttempt = -1;
    gStopped = true;
    while (!gGoOn.load()) std::this_thread::yield();
  }
};

}  // namespace polled

TEST(CacheUnderContentionTest, ThroughTheDriverNoReceiveGoesBackInTimeWhileAReaderIsStopped) {
  const int32_t uid = HALSIM_RegisterCanReceiveMessageCallback(stamped::receiveGrowing, nullptr);
  zynlib::ZynLibWpiDriver driver;
  constexpr uint32_t kId = 0x80000456;
  constexpr zynlib::FrameKey kKey{0, static_cast<int32_t>(kId)};
  constexpr long kPollsWhileStopped = 2'000;
  polled::gStopped = false;
  polled::gGoOn = false;
  polled::gOwnerFresh = 0;
  // The newest stamp handed out by a receive that has ended.
  std::atomic<uint64_t> newestHandedOut{0};
  std::atomic<long> backwards{0};
  std::atomic<long> mixed{0};
  std::atomic<long> handedOut{0};
  std::atomic<bool> ownerStarted{false};

  auto poll = [&](bool fresh) {
    const uint64_t floor = newestHandedOut.load();
    stamped::tFresh = fresh;
    uint8_t data[64];
    uint8_t length = 0;
    uint64_t stamp = 0;
    int32_t status = -1;
    driver.canReceiveMessage(0, &kId, 0, data, &length, &stamp, &status);
    if (status != 0) return false;
    ++handedOut;
    if (!stamped::whole(stamp, data, length)) ++mixed;
    if (stamp < floor) ++backwards;
    uint64_t seen = newestHandedOut.load();
    while (seen < stamp && !newestHandedOut.compare_exchange_weak(seen, stamp)) {
    }
    return fresh;
  };
  // Polls until the reader is stopped, then kPollsWhileStopped more.
  auto poller = [&](bool owner) {
    if (!owner) {
      ASSERT_TRUE(eventually([&] { return polled::gStopped.load(); }));
    }
    long afterStop = 0;
    for (long n = 0; afterStop < kPollsWhileStopped; ++n) {
      const bool freshOne = poll(n % 2 == 0);
      if (owner) {
        if (freshOne) ++polled::gOwnerFresh;
        ownerStarted = true;
      }
      if (polled::gStopped.load()) ++afterStop;
    }
  };
  std::thread owner(poller, true);
  ASSERT_TRUE(eventually([&] { return ownerStarted.load(); }));
  std::thread other(poller, false);
  bool readerFound = false;
  zynlib::CachedFrame readerOut{};
  std::thread reader([&] {
    polled::tAttempt = 0;
    readerFound = zynlib::DriverCacheAccess::load<polled::Hooks>(driver, kKey, readerOut);
  });
  EXPECT_TRUE(eventually([] { return polled::gStopped.load(); }));
  owner.join();
  other.join();
  polled::gGoOn = true;
  reader.join();
  HALSIM_CancelCanReceiveMessageCallback(uid);

  EXPECT_EQ(backwards.load(), 0) << "a receive handed out a frame older than one before it";
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(handedOut.load(), 2 * kPollsWhileStopped) << "the cached fallbacks found frames too";
  if (readerFound) {
    EXPECT_TRUE(stamped::whole(readerOut.timestamp, readerOut.data, readerOut.length));
  }
}

}  // namespace
}  // namespace zyntest
