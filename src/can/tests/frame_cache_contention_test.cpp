// The frame cache under contention: readers that never pause against
// writers of the same key in both lanes, with one read in every few
// thousand held between the state it read and the bytes it copies.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "FrameCache.h"
#include "StampedFrames.h"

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
    const long start = gStoresInLane[lane].load();
    eventually([&] { return gStoresInLane[lane].load() >= start + 2; });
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
