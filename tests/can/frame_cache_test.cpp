// The frame cache's table: entries survive every growth, and keys that
// differ in a single bit of bus or ID stay apart.
#include <gtest/gtest.h>

#include "FrameCache.h"

namespace zyntest {
namespace {

using zynlib::CachedFrame;
using zynlib::FrameCache;
using zynlib::FrameKey;

TEST(FrameCacheTest, NewEntriesStartZeroAndMissingKeysAreNotFound) {
  FrameCache cache;
  EXPECT_EQ(cache.find({0, 1}), nullptr);
  CachedFrame& entry = cache.findOrInsert({0, 1});
  EXPECT_EQ(entry.timestamp, 0u);
  EXPECT_EQ(entry.length, 0);
  EXPECT_EQ(entry.data[63], 0);
  EXPECT_EQ(cache.find({1, 0}), nullptr);
  EXPECT_EQ(cache.find({0, 1}), &entry);
}

TEST(FrameCacheTest, EveryEntrySurvivesGrowth) {
  FrameCache cache;
  constexpr int kKeys = 20'000;
  for (int i = 0; i < kKeys; ++i) {
    CachedFrame& e = cache.findOrInsert({i % 5 - 2, i * 7919});
    e.timestamp = static_cast<uint64_t>(i);
    e.length = static_cast<uint8_t>(i % 65);
    e.data[0] = static_cast<uint8_t>(i);
  }
  ASSERT_EQ(cache.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    const CachedFrame* e = cache.find({i % 5 - 2, i * 7919});
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->timestamp, static_cast<uint64_t>(i));
    EXPECT_EQ(e->length, i % 65);
    EXPECT_EQ(e->data[0], static_cast<uint8_t>(i));
  }
}

TEST(FrameCacheTest, KeysOneBitApartAreDistinct) {
  FrameCache cache;
  const FrameKey base{0, 0};
  cache.findOrInsert(base).timestamp = 1;
  for (int bit = 0; bit < 32; ++bit) {
    const FrameKey byBus{static_cast<int32_t>(1u << bit), 0};
    const FrameKey byId{0, static_cast<int32_t>(1u << bit)};
    cache.findOrInsert(byBus).timestamp = 100 + static_cast<uint64_t>(bit);
    cache.findOrInsert(byId).timestamp = 200 + static_cast<uint64_t>(bit);
  }
  EXPECT_EQ(cache.size(), 65u);
  EXPECT_EQ(cache.find(base)->timestamp, 1u);
  for (int bit = 0; bit < 32; ++bit) {
    EXPECT_EQ(cache.find({static_cast<int32_t>(1u << bit), 0})->timestamp, 100u + bit);
    EXPECT_EQ(cache.find({0, static_cast<int32_t>(1u << bit)})->timestamp, 200u + bit);
  }
}

}  // namespace
}  // namespace zyntest
