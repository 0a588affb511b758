// The frame cache: every key up to the cap keeps its frame and none beyond
// it, keys that differ in a single bit of bus or ID stay apart, a frame never
// gives way to an older one, and no reader or writer waits for a thread
// stopped halfway through a store (shown with the cache's test hooks).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "FrameCache.h"
#include "PrintAs.h"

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

// Readers look keys up while another thread adds thousands more: every key
// once stored is found, with its own frame.
TEST(FrameCacheTest, ReadersFindEveryKeyWhileKeysAreAdded) {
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

// --- threads of the test's own

// A thread that runs what it is given, one thing at a time, and lives as long
// as the test: a key's owner is the first thread that stored it, and a thread
// that ended could hand its identity on to the next one started.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `task` on the worker and returns once it is done.
  void run(std::function<void()> task) {
    start(std::move(task));
    finish();
  }
  // Starts `task` on the worker; finish() waits for it.
  void start(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      task_ = std::move(task);
      done_ = false;
    }
    wake_.notify_all();
  }
  void finish() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
  }
  bool finished() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || task_; });
      if (stop_) return;
      std::function<void()> task = std::move(task_);
      task_ = nullptr;
      lock.unlock();
      task();
      lock.lock();
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> task_;
  bool done_ = true;
  bool stop_ = false;
  std::thread thread_;
};

StoreResult storeByteFrom(Worker& worker, FrameCache& cache, FrameKey key, uint64_t stamp,
                          uint8_t byte) {
  StoreResult result{};
  worker.run([&] {
    uint8_t data[64];
    std::memset(data, byte, sizeof data);
    result = cache.store(key, stamp, 8, data);
  });
  return result;
}

const char* nameOf(StoreResult result) {
  switch (result) {
    case StoreResult::kStored: return "stored";
    case StoreResult::kKeptNewer: return "keptNewer";
    case StoreResult::kGaveWay: return "gaveWay";
    case StoreResult::kFull: return "full";
  }
  return "?";
}

// --- stamp order

// One store: by which thread (0 stores first, so owns the key), of which
// frame, and what the cache says it did.
struct OrderedStore {
  int thread;
  uint64_t stamp;
  uint8_t byte;
  StoreResult result;
};
struct OrderCase {
  const char* name;
  std::vector<OrderedStore> stores;
  uint64_t stamp;  // the frame read back
  uint8_t byte;
};
ZYN_PRINT_PARAM_AS(OrderCase, param.name)

class StampOrder : public testing::TestWithParam<OrderCase> {};

// One after the other, from one thread or several: a frame never replaces a
// newer one, and of two with the same stamp the later store wins.
TEST_P(StampOrder, AFrameNeverGivesWayToAnOlderOne) {
  const OrderCase& c = GetParam();
  FrameCache cache;
  Worker threads[3];
  for (size_t i = 0; i < c.stores.size(); ++i) {
    const OrderedStore& s = c.stores[i];
    const StoreResult result =
        storeByteFrom(threads[s.thread], cache, {2, 0x1234}, s.stamp, s.byte);
    EXPECT_STREQ(nameOf(result), nameOf(s.result)) << "store " << i;
  }
  CachedFrame out{};
  ASSERT_TRUE(cache.load({2, 0x1234}, out));
  EXPECT_EQ(out.timestamp, c.stamp);
  EXPECT_EQ(out.length, 8);
  EXPECT_EQ(out.data[0], c.byte);
  EXPECT_EQ(out.data[7], c.byte);
}

constexpr StoreResult kStored = StoreResult::kStored;
constexpr StoreResult kKept = StoreResult::kKeptNewer;
constexpr uint64_t kLatest = std::numeric_limits<uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Stores, StampOrder,
    testing::Values(
        OrderCase{"newerReplaces", {{0, 10, 0xA, kStored}, {0, 11, 0xB, kStored}}, 11, 0xB},
        OrderCase{"olderIsKeptOut", {{0, 10, 0xA, kStored}, {0, 9, 0xB, kKept}}, 10, 0xA},
        OrderCase{"sameStampReplaces", {{0, 10, 0xA, kStored}, {0, 10, 0xB, kStored}}, 10, 0xB},
        OrderCase{"firstFrameStampedZero", {{0, 0, 0xA, kStored}}, 0, 0xA},
        OrderCase{
            "latestStampThenOne", {{0, kLatest, 0xA, kStored}, {0, 1, 0xB, kKept}}, kLatest, 0xA},
        OrderCase{
            "newerFromAnotherThread", {{0, 10, 0xA, kStored}, {1, 11, 0xB, kStored}}, 11, 0xB},
        OrderCase{"olderFromAnotherThread", {{0, 10, 0xA, kStored}, {1, 9, 0xB, kKept}}, 10, 0xA},
        OrderCase{
            "sameStampFromAnotherThread", {{0, 10, 0xA, kStored}, {1, 10, 0xB, kStored}}, 10, 0xB},
        OrderCase{"sameStampBackFromTheFirst",
                  {{0, 10, 0xA, kStored}, {1, 10, 0xB, kStored}, {0, 10, 0xC, kStored}},
                  10,
                  0xC},
        OrderCase{"firstThreadOlderThanTheOther",
                  {{0, 10, 0xA, kStored}, {1, 12, 0xB, kStored}, {0, 11, 0xC, kKept}},
                  12,
                  0xB},
        OrderCase{"firstThreadNewerAgain",
                  {{0, 10, 0xA, kStored}, {1, 12, 0xB, kStored}, {0, 13, 0xC, kStored}},
                  13,
                  0xC},
        OrderCase{"twoOtherThreads",
                  {{0, 10, 0xA, kStored},
                   {1, 11, 0xB, kStored},
                   {2, 12, 0xC, kStored},
                   {1, 11, 0xD, kKept}},
                  12,
                  0xC},
        OrderCase{"otherThreadBehindTheFirst",
                  {{0, 10, 0xA, kStored},
                   {1, 20, 0xB, kStored},
                   {0, 30, 0xC, kStored},
                   {1, 25, 0xD, kKept},
                   {1, 31, 0xE, kStored}},
                  31,
                  0xE}),
    [](const auto& info) { return std::string(info.param.name); });

// --- threads stopped halfway

// Stops the first thread that reaches a hook point while armed, until the
// test releases it.
class Gate {
 public:
  void arm() {
    released_ = false;
    reached_ = false;
    armed_ = true;
  }
  void pass() {
    if (!armed_.exchange(false)) return;
    reached_ = true;
    while (!released_) std::this_thread::yield();
  }
  bool reached() const { return reached_; }
  void release() { released_ = true; }

 private:
  std::atomic<bool> armed_{false};
  std::atomic<bool> reached_{false};
  std::atomic<bool> released_{false};
};

Gate gStoreGate;
Gate gSecondStoreGate;
Gate gInsertGate;

struct StoppingHooks {
  static void midStore() { gStoreGate.pass(); }
  static void midInsert() { gInsertGate.pass(); }
  static void midRead(int) {}
};

// Stops at gSecondStoreGate instead, so that two writers can be stopped.
struct SecondStoppingHooks {
  static void midStore() { gSecondStoreGate.pass(); }
  static void midInsert() {}
  static void midRead(int) {}
};

StoreResult storeStopping(FrameCache& cache, FrameKey key, uint64_t stamp, uint8_t byte) {
  uint8_t data[64];
  std::memset(data, byte, sizeof data);
  return cache.store<StoppingHooks>(key, stamp, 8, data);
}

// Runs `operation` on a thread of its own and says whether it finished
// within the bounded wait: an operation that waited for the stopped thread
// would not. `gate` is released either way, so that everything ends.
bool finishesWhileStopped(Gate& gate, const std::function<void()>& operation) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    operation();
    done = true;
  });
  const bool finished = eventually([&] { return done.load(); });
  gate.release();
  other.join();
  return finished;
}

// A writer of the key's own lane stops after its busy bit and part of its
// frame: a read still gets the frame before, whole, and does not wait.
TEST(FrameCacheStoppedTest, AReaderDoesNotWaitForTheOwnerStoppedMidStore) {
  FrameCache cache;
  Worker owner;
  ASSERT_EQ(storeByteFrom(owner, cache, {0, 7}, 10, 0xA), StoreResult::kStored);
  gStoreGate.arm();
  StoreResult stopped{};
  owner.start([&] { stopped = storeStopping(cache, {0, 7}, 11, 0xB); });
  ASSERT_TRUE(eventually([] { return gStoreGate.reached(); }));

  CachedFrame out{};
  bool found = false;
  EXPECT_TRUE(finishesWhileStopped(gStoreGate, [&] { found = cache.load({0, 7}, out); }));
  EXPECT_TRUE(found);
  EXPECT_EQ(out.timestamp, 10u);
  EXPECT_EQ(out.data[0], 0xA);
  EXPECT_EQ(out.data[7], 0xA);

  owner.finish();
  EXPECT_EQ(stopped, StoreResult::kStored);
  ASSERT_TRUE(cache.load({0, 7}, out));
  EXPECT_EQ(out.timestamp, 11u);
  EXPECT_EQ(out.data[7], 0xB);
}

// The same in the lane that threads other than the owner take turns at: a
// reader does not wait, another writer stores in the second such lane
// instead, and the owner stores in its own lane as usual.
TEST(FrameCacheStoppedTest, NobodyWaitsForAnotherThreadStoppedMidStore) {
  FrameCache cache;
  Worker owner;
  Worker second;
  Worker third;
  ASSERT_EQ(storeByteFrom(owner, cache, {0, 7}, 10, 0xA), StoreResult::kStored);
  ASSERT_EQ(storeByteFrom(second, cache, {0, 7}, 12, 0xB), StoreResult::kStored);
  gStoreGate.arm();
  StoreResult stopped{};
  second.start([&] { stopped = storeStopping(cache, {0, 7}, 13, 0xC); });
  ASSERT_TRUE(eventually([] { return gStoreGate.reached(); }));

  CachedFrame out{};
  bool found = false;
  StoreResult byThird{};
  StoreResult byOwner{};
  CachedFrame afterThird{};
  CachedFrame afterOwner{};
  EXPECT_TRUE(finishesWhileStopped(gStoreGate, [&] {
    found = cache.load({0, 7}, out);
    byThird = storeByteFrom(third, cache, {0, 7}, 14, 0xD);
    cache.load({0, 7}, afterThird);
    byOwner = storeByteFrom(owner, cache, {0, 7}, 15, 0xE);
    cache.load({0, 7}, afterOwner);
  }));
  EXPECT_TRUE(found);
  EXPECT_EQ(out.timestamp, 12u);
  EXPECT_EQ(out.data[7], 0xB);
  EXPECT_STREQ(nameOf(byThird), nameOf(StoreResult::kStored));
  EXPECT_EQ(afterThird.timestamp, 14u);
  EXPECT_EQ(afterThird.data[7], 0xD);
  EXPECT_EQ(byOwner, StoreResult::kStored);
  EXPECT_EQ(afterOwner.timestamp, 15u);

  second.finish();
  EXPECT_EQ(stopped, StoreResult::kStored);
  ASSERT_TRUE(cache.load({0, 7}, out));
  EXPECT_EQ(out.timestamp, 15u) << "the newer of the two lanes";
}

// A key being added stops after taking its entry, before publishing it:
// keys already cached are stored and read as usual, the new key's other
// writers add it themselves, and the stopped thread's frame, older than
// theirs, does not replace it when it goes on.
TEST(FrameCacheStoppedTest, NobodyWaitsForAKeyStoppedWhileBeingAdded) {
  FrameCache cache;
  Worker adder;
  Worker other;
  ASSERT_EQ(storeByteFrom(other, cache, {0, 1}, 5, 0x1), StoreResult::kStored);
  gInsertGate.arm();
  StoreResult stopped{};
  adder.start([&] { stopped = storeStopping(cache, {0, 2}, 6, 0x2); });
  ASSERT_TRUE(eventually([] { return gInsertGate.reached(); }));

  StoreResult cachedStore{};
  StoreResult newStore{};
  CachedFrame cached{};
  CachedFrame added{};
  bool cachedFound = false;
  bool addedFound = false;
  EXPECT_TRUE(finishesWhileStopped(gInsertGate, [&] {
    cachedStore = storeByteFrom(other, cache, {0, 1}, 7, 0x3);
    cachedFound = cache.load({0, 1}, cached);
    newStore = storeByteFrom(other, cache, {0, 2}, 8, 0x4);
    addedFound = cache.load({0, 2}, added);
  }));
  EXPECT_EQ(cachedStore, StoreResult::kStored);
  EXPECT_TRUE(cachedFound);
  EXPECT_EQ(cached.timestamp, 7u);
  EXPECT_STREQ(nameOf(newStore), nameOf(StoreResult::kStored));
  EXPECT_TRUE(addedFound);
  EXPECT_EQ(added.timestamp, 8u);

  adder.finish();
  EXPECT_STREQ(nameOf(stopped), nameOf(StoreResult::kKeptNewer));
  ASSERT_TRUE(cache.load({0, 2}, added));
  EXPECT_EQ(added.timestamp, 8u) << "the key went back in time";
  EXPECT_EQ(added.data[7], 0x4);
  EXPECT_EQ(cache.size(), 2u);
}

// The entry a thread took for a key that another thread added meanwhile is
// not lost: the cache still takes kMaxKeys keys in all.
TEST(FrameCacheStoppedTest, AnEntryTakenForAKeyAddedMeanwhileServesAnotherKey) {
  FrameCache cache;
  Worker adder;
  Worker other;
  gInsertGate.arm();
  adder.start([&] { storeStopping(cache, {0, 2}, 6, 0x2); });
  ASSERT_TRUE(eventually([] { return gInsertGate.reached(); }));
  EXPECT_TRUE(finishesWhileStopped(gInsertGate, [&] {
    EXPECT_EQ(storeByteFrom(other, cache, {0, 2}, 8, 0x4), StoreResult::kStored);
  }));
  adder.finish();
  ASSERT_EQ(cache.size(), 1u);
  uint8_t data[64] = {0x11};
  for (int i = 1; i < static_cast<int>(FrameCache::kMaxKeys); ++i) {
    ASSERT_EQ(cache.store({9, i}, 1, 1, data), StoreResult::kStored) << i;
  }
  EXPECT_EQ(cache.size(), FrameCache::kMaxKeys);
  EXPECT_EQ(cache.store({9, 0}, 1, 1, data), StoreResult::kFull);
}

// --- a reader that keeps meeting new frames

// Each time the reading thread is about to copy a frame from `gLane`, it
// stores two more frames of the key itself, so that the copy is overwritten:
// the attempt fails, as it would with writers on other cores storing without
// pause. After two such attempts the reader holds writers off: the lane gives
// way to it once (the first of its next two stores), the second lands in the
// copy the reader does not read, and the read completes with the frame
// current when the attempt began.
int gLane = 0;
FrameCache* gCache = nullptr;
std::vector<StoreResult> gResults;
uint64_t gNextStamp = 0;

struct StoringReaderHooks {
  static void midStore() {}
  static void midInsert() {}
  static void midRead(int lane) {
    if (lane != gLane) return;
    for (int i = 0; i < 2; ++i) {
      uint8_t data[64];
      std::memset(data, static_cast<uint8_t>(gNextStamp), sizeof data);
      gResults.push_back(gCache->store({3, 3}, gNextStamp, 8, data));
      ++gNextStamp;
    }
  }
};

struct LaneCase {
  const char* name;
  int lane;  // the lane the reader stores into: 0 when it owns the key
};
ZYN_PRINT_PARAM_AS(LaneCase, param.name)

class ReaderMeetingNewFrames : public testing::TestWithParam<LaneCase> {};

TEST_P(ReaderMeetingNewFrames, HoldsWritersOffAndFinishes) {
  FrameCache cache;
  Worker owner;
  Worker reader;
  if (GetParam().lane == 1) {
    ASSERT_EQ(storeByteFrom(owner, cache, {3, 3}, 1, 1), kStored);
  }
  gLane = GetParam().lane;
  gCache = &cache;
  gResults.clear();
  gNextStamp = 2;
  ASSERT_EQ(storeByteFrom(reader, cache, {3, 3}, gNextStamp, 2), kStored);
  ++gNextStamp;

  bool found = false;
  CachedFrame out{};
  reader.run([&] { found = cache.load<StoringReaderHooks>({3, 3}, out); });
  ASSERT_TRUE(found);
  // Two attempts met two new frames each; the third holds writers off, so
  // the first of its two stores gives way, and it reads the frame stored
  // before them.
  const std::vector<StoreResult> expected = {
      kStored, kStored, kStored, kStored, StoreResult::kGaveWay, kStored};
  ASSERT_EQ(gResults.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_STREQ(nameOf(gResults[i]), nameOf(expected[i])) << "store " << i;
  }
  EXPECT_EQ(out.timestamp, 6u);
  EXPECT_EQ(out.data[7], 6);
  // The frame stored after the one that gave way is the key's now.
  ASSERT_TRUE(cache.load({3, 3}, out));
  EXPECT_EQ(out.timestamp, 8u);
  // Done reading, it lets writers in again.
  EXPECT_EQ(storeByteFrom(reader, cache, {3, 3}, 9, 9), kStored);
  ASSERT_TRUE(cache.load({3, 3}, out));
  EXPECT_EQ(out.timestamp, 9u);
  gCache = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Lanes, ReaderMeetingNewFrames,
                         testing::Values(LaneCase{"ownersLane", 0}, LaneCase{"sharedLane", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two new keys race for the last entry: the one that took it is cached,
// even while it is stopped before publishing it, the other is refused as
// full at once (a full table is reported, never searched without end), and
// the keys cached before are untouched.
TEST(FrameCacheStoppedTest, TwoKeysRacingForTheLastEntryOneIsCachedTheOtherRefused) {
  FrameCache cache;
  constexpr int kKeys = static_cast<int>(FrameCache::kMaxKeys);
  uint8_t data[64] = {0x11};
  for (int i = 0; i < kKeys - 1; ++i) {
    ASSERT_EQ(cache.store({7, i}, 1, 1, data), StoreResult::kStored) << i;
  }
  Worker first;
  gInsertGate.arm();
  StoreResult byFirst{};
  first.start([&] { byFirst = storeStopping(cache, {8, 1}, 5, 0x51); });
  ASSERT_TRUE(eventually([] { return gInsertGate.reached(); }));
  // The first has taken the last entry but not yet published it.
  StoreResult bySecond{};
  EXPECT_TRUE(finishesWhileStopped(gInsertGate, [&] {
    bySecond = storeStopping(cache, {8, 2}, 6, 0x52);
  })) << "a full table was searched on";
  first.finish();
  EXPECT_STREQ(nameOf(bySecond), nameOf(StoreResult::kFull));
  EXPECT_STREQ(nameOf(byFirst), nameOf(StoreResult::kStored));
  EXPECT_EQ(cache.size(), FrameCache::kMaxKeys);
  CachedFrame out{};
  EXPECT_FALSE(cache.load({8, 2}, out));
  ASSERT_TRUE(cache.load({8, 1}, out));
  EXPECT_EQ(out.timestamp, 5u);
  EXPECT_EQ(cache.store({8, 3}, 7, 1, data), StoreResult::kFull);
  ASSERT_TRUE(cache.load({7, kKeys - 2}, out));
  EXPECT_EQ(out.data[0], 0x11);
}

// --- a reader stopped while it holds writers off

// The reader's first two attempts at lane 0 each meet two new frames (the
// test stores them while the reader waits at the hook), its third stops it
// at the hook with writers held off, as a preempted thread or one stopped
// in a debugger would be.
Gate gAttemptGates[3];
thread_local int tAttempt = 0;

struct ParkedReaderHooks {
  static void midStore() {}
  static void midInsert() {}
  static void midRead(int lane) {
    if (lane == 0 && tAttempt < 3) gAttemptGates[tAttempt++].pass();
  }
};

// One store while the reader is stopped, by the key's owner or another
// thread, and what a read right after it finds: no frame, or (found) the
// frame with `readStamp`.
struct StoreWhileParked {
  bool byOwner;
  uint64_t stamp;
  StoreResult result;
  bool found;
  uint64_t readStamp;
};

// Each lane gives way to the stopped reader once, and then stores as
// usual: the reader costs each lane one store, not every store. A store
// that gave way was handed out by its receive, so a read after it finds no
// frame rather than an older one, until a newer frame lands.
TEST(FrameCacheStoppedTest, AReaderStoppedWhileHoldingWritersOffCostsEachLaneOneStore) {
  const std::vector<StoreWhileParked> table = {
      {true, 7, StoreResult::kGaveWay, false, 0},
      {true, 8, kStored, true, 8},
      {false, 9, StoreResult::kGaveWay, false, 0},
      {false, 10, kStored, true, 10},
      {true, 11, kStored, true, 11},
      {false, 12, kStored, true, 12},
      {true, 13, kStored, true, 13},
      {false, 13, kStored, true, 13},
  };
  FrameCache cache;
  Worker owner;
  Worker other;
  Worker reader;
  ASSERT_EQ(storeByteFrom(owner, cache, {4, 4}, 1, 1), kStored);
  ASSERT_EQ(storeByteFrom(other, cache, {4, 4}, 2, 2), kStored);
  for (Gate& gate : gAttemptGates) gate.arm();
  bool readerFound = false;
  CachedFrame readerOut{};
  reader.start([&] {
    tAttempt = 0;
    readerFound = cache.load<ParkedReaderHooks>({4, 4}, readerOut);
  });
  // Two attempts meet two new frames each; the third raises the count of
  // waiting readers and stops.
  uint64_t stamp = 3;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(eventually([&] { return gAttemptGates[attempt].reached(); }));
    for (int i = 0; i < 2; ++i, ++stamp) {
      ASSERT_EQ(storeByteFrom(owner, cache, {4, 4}, stamp, static_cast<uint8_t>(stamp)), kStored);
    }
    gAttemptGates[attempt].release();
  }
  ASSERT_TRUE(eventually([] { return gAttemptGates[2].reached(); }));

  for (size_t i = 0; i < table.size(); ++i) {
    const StoreWhileParked& row = table[i];
    const StoreResult result = storeByteFrom(row.byOwner ? owner : other, cache, {4, 4}, row.stamp,
                                             static_cast<uint8_t>(row.stamp));
    EXPECT_STREQ(nameOf(result), nameOf(row.result)) << "store " << i;
    CachedFrame out{};
    const bool found = cache.load({4, 4}, out);
    EXPECT_EQ(found, row.found) << "read after store " << i << ": stamp " << out.timestamp;
    if (found && row.found) {
      EXPECT_EQ(out.timestamp, row.readStamp) << "read after store " << i;
      EXPECT_EQ(out.data[7], static_cast<uint8_t>(row.readStamp));
    }
  }

  gAttemptGates[2].release();
  reader.finish();
  if (readerFound) {
    EXPECT_GE(readerOut.timestamp, 6u) << "the stopped reader went back in time";
    EXPECT_EQ(readerOut.data[7], static_cast<uint8_t>(readerOut.timestamp));
  }
  // The reader is gone: a store lands at once.
  EXPECT_EQ(storeByteFrom(owner, cache, {4, 4}, 14, 14), kStored);
  CachedFrame out{};
  ASSERT_TRUE(cache.load({4, 4}, out));
  EXPECT_EQ(out.timestamp, 14u);
}

// Threads that do not own the key store it at once, more of them than
// there are lanes for them: one gives way, and a read after it must not hand
// out the frame from before it, until a frame at least as new lands.
TEST(FrameCacheStoppedTest, AStoreThatGaveWayIsNeverFollowedByAnOlderFrame) {
  FrameCache cache;
  Worker owner;
  Worker second;
  Worker third;
  Worker fourth;
  ASSERT_EQ(storeByteFrom(owner, cache, {5, 5}, 1, 1), kStored);
  ASSERT_EQ(storeByteFrom(second, cache, {5, 5}, 2, 2), kStored);
  // Two writers stopped mid-store hold both lanes of the other threads.
  gStoreGate.arm();
  StoreResult bySecond{};
  second.start([&] { bySecond = storeStopping(cache, {5, 5}, 3, 3); });
  ASSERT_TRUE(eventually([] { return gStoreGate.reached(); }));
  gSecondStoreGate.arm();
  StoreResult byFourth{};
  fourth.start([&] {
    uint8_t data[64];
    std::memset(data, 4, sizeof data);
    byFourth = cache.store<SecondStoppingHooks>({5, 5}, 4, 8, data);
  });
  ASSERT_TRUE(eventually([] { return gSecondStoreGate.reached(); }));

  StoreResult byThird{};
  CachedFrame out{};
  bool found = true;
  EXPECT_TRUE(finishesWhileStopped(gStoreGate, [&] {
    byThird = storeByteFrom(third, cache, {5, 5}, 5, 5);
    found = cache.load({5, 5}, out);
  }));
  gSecondStoreGate.release();
  EXPECT_EQ(byThird, StoreResult::kGaveWay);
  EXPECT_FALSE(found) << "handed out stamp " << out.timestamp << " after 5 was handed out";

  second.finish();
  fourth.finish();
  EXPECT_EQ(bySecond, kStored);
  EXPECT_EQ(byFourth, kStored);
  found = cache.load({5, 5}, out);
  EXPECT_FALSE(found) << "stamp " << out.timestamp << " is older than 5";
  // The next store lands, and the key reads again.
  EXPECT_EQ(storeByteFrom(third, cache, {5, 5}, 6, 6), kStored);
  ASSERT_TRUE(cache.load({5, 5}, out));
  EXPECT_EQ(out.timestamp, 6u);
  EXPECT_EQ(out.data[7], 6);
}

// --- many readers holding writers off at once

// Every reader stops at each of its attempts at lane 1 until the test lets
// all of them go on together; meanwhile a writer publishes two frames in
// the lane, so that every attempt of every reader meets new frames.
namespace lockstep {

std::atomic<int> gArrived{0};
// Attempts let go. Guarded by a mutex rather than waited on with
// std::atomic::wait, which can miss a wake-up where there is no futex
// (GCC 12's libstdc++ on Windows).
std::mutex gMutex;
std::condition_variable gLetGo;
int gReleased = 0;
thread_local int tCalls = -1;  // -1: not one of the readers

void release(int attempts) {
  {
    std::lock_guard lock(gMutex);
    gReleased = attempts;
  }
  gLetGo.notify_all();
}

struct Hooks {
  static void midStore() {}
  static void midInsert() {}
  static void midRead(int lane) {
    if (tCalls < 0 || lane != 1) return;
    const int call = tCalls++;
    gArrived.fetch_add(1);
    std::unique_lock lock(gMutex);
    gLetGo.wait(lock, [call] { return gReleased > call; });
  }
};

}  // namespace lockstep

// More readers wait at once than the count of waiting readers can hold:
// the count must not wrap (writers still see readers waiting), and a read
// whose attempts at a lane all met new frames hands out no frame at all,
// never the other lane's older one.
TEST(FrameCacheManyReadersTest, TheWaitingCountDoesNotWrapAndAReadThatGivesUpHandsOutNothing) {
  constexpr int kReaders = 128;  // one more than the count holds
  FrameCache cache;
  Worker owner;
  Worker writer;
  ASSERT_EQ(storeByteFrom(owner, cache, {6, 6}, 1, 1), kStored);
  ASSERT_EQ(storeByteFrom(writer, cache, {6, 6}, 2, 2), kStored);
  lockstep::gArrived = 0;
  lockstep::release(0);

  std::vector<char> found(kReaders, 0);  // not vector<bool>: one element per thread
  std::vector<CachedFrame> frames(kReaders);
  std::vector<std::thread> readers;
  // A failed assertion below still lets every reader go and joins it.
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      lockstep::release(std::numeric_limits<int>::max());
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joinAll{readers};
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      lockstep::tCalls = 0;
      CachedFrame out{};
      found[r] = cache.load<lockstep::Hooks>({6, 6}, out);
      frames[r] = out;
      lockstep::tCalls = -1;
    });
  }
  uint64_t stamp = 3;
  std::vector<StoreResult> firstOfRound;
  for (int attempt = 0; attempt < FrameCache::kMaxAttempts; ++attempt) {
    const int arrived = kReaders * (attempt + 1);
    ASSERT_TRUE(eventually([&] { return lockstep::gArrived.load() == arrived; }))
        << "attempt " << attempt;
    int landed = 0;
    for (int tries = 0; tries < 4 && landed < 2; ++tries, ++stamp) {
      const StoreResult result =
          storeByteFrom(writer, cache, {6, 6}, stamp, static_cast<uint8_t>(stamp));
      if (tries == 0) firstOfRound.push_back(result);
      landed += result == kStored;
    }
    ASSERT_EQ(landed, 2) << "attempt " << attempt;
    lockstep::release(attempt + 1);
  }
  for (std::thread& t : readers) t.join();

  // From the third attempt on the readers hold writers off: the lane gives
  // way to them once.
  ASSERT_EQ(firstOfRound.size(), static_cast<size_t>(FrameCache::kMaxAttempts));
  EXPECT_STREQ(nameOf(firstOfRound[2]), nameOf(StoreResult::kGaveWay))
      << "with " << kReaders << " readers waiting the writer saw none";
  int olderFrames = 0;
  int gaveUp = 0;
  for (int r = 0; r < kReaders; ++r) {
    if (!found[r]) {
      ++gaveUp;
    } else if (frames[r].timestamp < 2) {
      ++olderFrames;
    }
  }
  EXPECT_EQ(olderFrames, 0) << "a read that gave up on lane 1 handed out lane 0's older frame";
  EXPECT_EQ(gaveUp, kReaders);
  // All readers are gone: a store lands at once and reads back.
  EXPECT_EQ(storeByteFrom(writer, cache, {6, 6}, stamp, 0x5A), kStored);
  CachedFrame out{};
  ASSERT_TRUE(cache.load({6, 6}, out));
  EXPECT_EQ(out.timestamp, stamp);
}

}  // namespace
}  // namespace zyntest
