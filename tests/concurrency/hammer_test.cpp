// Four caller threads hammer the map-backed slots at once over shared bus
// IDs and session handles, while a device thread keeps the bus busy and a
// fifth caller thread waits on a notifier. Every frame handed out must carry
// its own key's payload; under ThreadSanitizer the run must be race-free.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "SimBusTest.h"

namespace zyntest {
namespace {

constexpr int kBuses = 2;
constexpr uint32_t kIds = 6;
constexpr int kRounds = 3'000;

// A frame's payload names its key, so a frame delivered under the wrong key
// (or torn between two) is recognised.
std::array<uint8_t, 8> payloadOf(int32_t bus, uint32_t id, uint8_t sequence) {
  return {static_cast<uint8_t>(bus), static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
          sequence, static_cast<uint8_t>(bus ^ 0x5A), static_cast<uint8_t>(id ^ 0xA5),
          static_cast<uint8_t>(~sequence), 0x77};
}

bool carriesItsKey(int32_t bus, uint32_t id, const uint8_t* data, uint8_t length) {
  if (length != 8) return false;
  return std::memcmp(data, payloadOf(bus, id, data[3]).data(), 8) == 0;
}

// The clock runs in real time, so the notifier fires on its own.
class HammerTest : public SimBusTest {
 protected:
  HammerTest() { HALSIM_ResumeTiming(); }
};

TEST_F(HammerTest, ConcurrentCallersNeverSeeAWrongFrame) {
  ZYNLibDriver& d = driver();
  std::atomic<bool> stop{false};
  std::atomic<int> wrongFrames{0};
  std::atomic<int> goodFrames{0};
  std::atomic<int> roundsInjected{0};

  // Sessions shared by every stream thread; each also opens its own.
  std::vector<uint32_t> shared;
  for (int bus = 0; bus < kBuses; ++bus) {
    int32_t status = -1;
    shared.push_back(d.canOpenStreamSession(bus, 0x100, 0x7F0, 64, &status));
    ASSERT_EQ(status, 0);
  }

  std::thread device([&] {
    uint8_t sequence = 0;
    while (!stop.load()) {
      for (int32_t busIndex = 0; busIndex < kBuses; ++busIndex) {
        for (uint32_t id = 0x100; id < 0x100 + kIds; ++id) {
          const auto payload = payloadOf(busIndex, id, sequence);
          bus.inject(busIndex, id, payload.data(), 8);
        }
      }
      ++sequence;
      ++roundsInjected;
      std::this_thread::yield();
    }
  });

  auto receiver = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < kRounds; ++round) {
      const int32_t bus = static_cast<int32_t>(random() % kBuses);
      const uint32_t id = 0x100 + random() % kIds;
      uint8_t data[64];
      uint8_t length = 0;
      uint64_t stamp = 0;
      int32_t status = -1;
      switch (random() % 3) {
        case 0: d.canReceiveMessage(bus, &id, 0, data, &length, &stamp, &status); break;
        case 1:
          d.canReceiveMessageWithTimeout(bus, &id, 0, data, &length, &stamp, 1'000, &status);
          break;
        default: d.canReceiveNewMessage(bus, id, data, &length, &stamp, &status); break;
      }
      if (status == 0) {
        (carriesItsKey(bus, id, data, length) ? goodFrames : wrongFrames)++;
      }
    }
  };

  auto streamer = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<StreamItem> items(64);
    for (int round = 0; round < kRounds; ++round) {
      const int32_t bus = static_cast<int32_t>(random() % kBuses);
      int32_t status = -1;
      uint32_t count = 0;
      const bool own = random() % 4 == 0;
      const uint32_t handle = own ? d.canOpenStreamSession(bus, 0x100, 0x7F0, 16, &status)
                                  : shared[static_cast<size_t>(bus)];
      d.canReadStreamSession(handle, items.data(), 1 + random() % 64, &count, &status);
      for (uint32_t i = 0; i < count; ++i) {
        (carriesItsKey(bus, items[i].messageId, items[i].data, items[i].length) ? goodFrames
                                                                               : wrongFrames)++;
      }
      if (own) d.canCloseStreamSession(handle);
    }
  };

  std::atomic<int> alarms{0};
  const int32_t notifier = d.createNotifier();
  std::thread waiter([&] {
    while (d.waitForNotifierAlarm(notifier, 500)) ++alarms;
  });

  // The callers start on a bus that already carries frames, so that a
  // scheduler which starves the device thread cannot leave them nothing to
  // check.
  EXPECT_TRUE(eventually([&] { return roundsInjected.load() > 0; }));

  std::vector<std::thread> callers;
  callers.emplace_back(receiver, 1u);
  callers.emplace_back(receiver, 2u);
  callers.emplace_back(streamer, 3u);
  callers.emplace_back(streamer, 4u);
  for (auto& t : callers) t.join();
  EXPECT_TRUE(eventually([&] { return alarms.load() > 0; }))
      << "the notifier never fired while the others ran";
  stop = true;
  device.join();
  d.destroyNotifier(notifier);
  waiter.join();
  for (uint32_t handle : shared) d.canCloseStreamSession(handle);

  EXPECT_EQ(wrongFrames.load(), 0);
  EXPECT_GT(goodFrames.load(), 0);
  EXPECT_TRUE(bus.sessions().empty());
}

// A close racing a read of the same session must neither free the buffer
// under the read nor lose the map's bookkeeping.
TEST_F(HammerTest, CloseWhileReadingTheSameSession) {
  ZYNLibDriver& d = driver();
  for (int round = 0; round < 300; ++round) {
    int32_t status = -1;
    const uint32_t handle = d.canOpenStreamSession(0, 0, 0, 32, &status);
    for (uint8_t i = 0; i < 8; ++i) {
      const auto payload = payloadOf(0, 0x100 + i, i);
      bus.inject(0, 0x100 + i, payload.data(), 8);
    }
    std::thread reader([&] {
      std::array<StreamItem, 32> items;
      uint32_t count = 0;
      int32_t readStatus = 0;
      d.canReadStreamSession(handle, items.data(), 32, &count, &readStatus);
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(carriesItsKey(0, items[i].messageId, items[i].data, items[i].length));
      }
    });
    d.canCloseStreamSession(handle);
    reader.join();
  }
}

// Two threads keep storing new frames under one key while two others read
// it back from the cache. Each frame's length and bytes follow from its own
// stamp, so a frame put together from two stores is recognised.
namespace torn {

uint8_t lengthOf(uint64_t stamp) { return static_cast<uint8_t>(8 + stamp % 57); }
uint8_t byteOf(uint64_t stamp, size_t i) {
  return static_cast<uint8_t>(stamp >> (i % 8 * 8)) ^ static_cast<uint8_t>(i * 31);
}

// What this thread's next host receive hands out: a fresh frame with this
// stamp, or (0) nothing new.
thread_local uint64_t tNextStamp = 0;

void receive(const char*, void*, int32_t, uint32_t, HalTimedFrame* frame, int32_t* status) {
  *frame = HalTimedFrame{};
  if (tNextStamp == 0) {
    *status = HAL_ERR_CANMessageNotFound;
    return;
  }
  frame->timestamp = tNextStamp;
  frame->frame.length = lengthOf(tNextStamp);
  for (size_t i = 0; i < frame->frame.length; ++i) frame->frame.data[i] = byteOf(tNextStamp, i);
  *status = 0;
}

}  // namespace torn

TEST(CacheUnderContentionTest, ReadersNeverSeeAFrameMixedFromTwoStores) {
  const int32_t uid = HALSIM_RegisterCanReceiveMessageCallback(torn::receive, nullptr);
  zynlib::ZynLibWpiDriver driver;
  ZYNLibDriver& d = driver;
  constexpr uint32_t kId = 0x80000321;
  constexpr uint64_t kWrites = 100'000;
  uint8_t data[64];
  uint8_t length = 0;
  uint64_t stamp = 0;
  int32_t status = -1;
  torn::tNextStamp = 1;  // a first frame, so that every read finds one
  d.canReceiveNewMessage(0, kId, data, &length, &stamp, &status);
  ASSERT_EQ(status, 0);

  std::atomic<int> writersDone{0};
  std::atomic<long> good{0};
  std::atomic<long> bad{0};
  auto writer = [&](uint64_t index) {
    for (uint64_t n = 1; n <= kWrites; ++n) {
      torn::tNextStamp = index << 40 | n;
      uint8_t out[64];
      uint8_t len = 0;
      int32_t st = -1;
      d.canReceiveNewMessage(0, kId, out, &len, nullptr, &st);
    }
    ++writersDone;
  };
  auto reader = [&] {
    torn::tNextStamp = 0;
    do {
      uint8_t out[64];
      uint8_t len = 0;
      uint64_t at = 0;
      int32_t st = -1;
      d.canReceiveMessage(0, &kId, 0, out, &len, &at, &st);
      bool whole = st == 0 && len == torn::lengthOf(at);
      for (size_t i = 0; whole && i < len; ++i) whole = out[i] == torn::byteOf(at, i);
      (whole ? good : bad)++;
    } while (writersDone.load() < 2);
  };
  std::vector<std::thread> threads;
  threads.emplace_back(writer, 1);
  threads.emplace_back(writer, 2);
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  for (auto& t : threads) t.join();
  HALSIM_CancelCanReceiveMessageCallback(uid);

  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(good.load(), 0);
}

}  // namespace
}  // namespace zyntest
