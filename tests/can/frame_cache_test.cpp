// The frame cache's table: entries survive every growth, keys that differ
// in a single bit of bus or ID stay apart, and a frame read while two
// threads store the same key is always one of the frames stored, whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "FrameCache.h"

namespace zyntest {
namespace {

using zynlib::CachedFrame;
using zynlib::FrameCache;
using zynlib::FrameKey;
using zynlib::StoreResult;

void storeByte(FrameCache& cache, FrameKey key, uint64_t stamp, uint8_t length, uint8_t byte) {
  uint8_t data[64];
  std::memset(data, byte, sizeof data);
  cache.store(key, stamp, length, data);
}

TEST(FrameCacheTest, MissingKeysAreNotFoundAndStoredOnesAre) {
  FrameCache cache;
  CachedFrame out{};
  EXPECT_FALSE(cache.load({0, 1}, out));
  storeByte(cache, {0, 1}, 7, 3, 0xAB);
  ASSERT_TRUE(cache.load({0, 1}, out));
  EXPECT_EQ(out.timestamp, 7u);
  EXPECT_EQ(out.length, 3);
  EXPECT_EQ(out.data[2], 0xAB);
  EXPECT_FALSE(cache.load({1, 0}, out));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(FrameCacheTest, ALaterFrameOverwritesAndOnlyItsLengthCounts) {
  FrameCache cache;
  storeByte(cache, {0, 1}, 1, 64, 0x11);
  storeByte(cache, {0, 1}, 2, 9, 0x22);
  CachedFrame out;
  std::memset(&out, 0xEE, sizeof out);
  ASSERT_TRUE(cache.load({0, 1}, out));
  EXPECT_EQ(out.timestamp, 2u);
  EXPECT_EQ(out.length, 9);
  EXPECT_EQ(out.data[8], 0x22);
  EXPECT_EQ(out.data[9], 0xEE) << "no more than the length is copied out";
  EXPECT_EQ(cache.size(), 1u);
}

// Every key up to the cap keeps its own frame; a key beyond it is refused
// and costs nothing, while the keys already cached are stored and read as
// before.
TEST(FrameCacheTest, EveryKeyUpToTheCapIsKeptAndNoneBeyondIt) {
  FrameCache cache;
  constexpr int kKeys = static_cast<int>(FrameCache::kMaxKeys);
  auto keyOf = [](int i) { return FrameKey{i % 5 - 2, i * 7919}; };
  for (int i = 0; i < kKeys; ++i) {
    uint8_t data[64];
    std::memset(data, static_cast<uint8_t>(i), sizeof data);
    ASSERT_EQ(cache.store(keyOf(i), static_cast<uint64_t>(i), static_cast<uint8_t>(i % 65), data),
              StoreResult::kStored)
        << i;
  }
  ASSERT_EQ(cache.size(), FrameCache::kMaxKeys);
  for (int i = 0; i < kKeys; ++i) {
    CachedFrame e{};
    ASSERT_TRUE(cache.load(keyOf(i), e)) << i;
    EXPECT_EQ(e.timestamp, static_cast<uint64_t>(i));
    EXPECT_EQ(e.length, i % 65);
    if (e.length != 0) {
      EXPECT_EQ(e.data[0], static_cast<uint8_t>(i));
      EXPECT_EQ(e.data[e.length - 1], static_cast<uint8_t>(i));
    }
  }

  uint8_t data[64] = {0x42};
  EXPECT_EQ(cache.store(keyOf(kKeys), 1, 1, data), StoreResult::kFull);
  CachedFrame e{};
  EXPECT_FALSE(cache.load(keyOf(kKeys), e));
  EXPECT_EQ(cache.size(), FrameCache::kMaxKeys);

  EXPECT_EQ(cache.store(keyOf(7), 1'000'000, 1, data), StoreResult::kStored);
  ASSERT_TRUE(cache.load(keyOf(7), e));
  EXPECT_EQ(e.timestamp, 1'000'000u);
  EXPECT_EQ(e.data[0], 0x42);
}

TEST(FrameCacheTest, KeysOneBitApartAreDistinct) {
  FrameCache cache;
  storeByte(cache, {0, 0}, 1, 0, 0);
  for (int bit = 0; bit < 32; ++bit) {
    storeByte(cache, {static_cast<int32_t>(1u << bit), 0}, 100 + static_cast<uint64_t>(bit), 0, 0);
    storeByte(cache, {0, static_cast<int32_t>(1u << bit)}, 200 + static_cast<uint64_t>(bit), 0, 0);
  }
  EXPECT_EQ(cache.size(), 65u);
  CachedFrame e{};
  ASSERT_TRUE(cache.load({0, 0}, e));
  EXPECT_EQ(e.timestamp, 1u);
  for (int bit = 0; bit < 32; ++bit) {
    ASSERT_TRUE(cache.load({static_cast<int32_t>(1u << bit), 0}, e));
    EXPECT_EQ(e.timestamp, 100u + bit);
    ASSERT_TRUE(cache.load({0, static_cast<int32_t>(1u << bit)}, e));
    EXPECT_EQ(e.timestamp, 200u + bit);
  }
}

// Readers look keys up while another thread adds thousands more (the table
// grows under them): every key once stored is found, with its own frame.
TEST(FrameCacheTest, ReadersFindEveryKeyWhileTheTableGrows) {
  FrameCache cache;
  constexpr int kKeys = 5'000;
  std::atomic<int> added{0};
  std::atomic<int> wrong{0};
  std::thread adder([&] {
    for (int i = 0; i < kKeys; ++i) {
      storeByte(cache, {1, i}, static_cast<uint64_t>(i), 1, static_cast<uint8_t>(i));
      added.store(i + 1, std::memory_order_release);
    }
  });
  std::thread reader([&] {
    for (int round = 0; added.load(std::memory_order_acquire) < kKeys || round < 3; ++round) {
      const int known = added.load(std::memory_order_acquire);
      for (int i = 0; i < known; i += 7) {
        CachedFrame e{};
        if (!cache.load({1, i}, e) || e.timestamp != static_cast<uint64_t>(i) ||
            e.data[0] != static_cast<uint8_t>(i)) {
          ++wrong;
        }
      }
    }
  });
  adder.join();
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zyntest
