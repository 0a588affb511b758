// Four caller threads hammer the frame and stream slots at once over shared
// bus IDs and session handles, while a device thread keeps the bus busy and a
// fifth caller thread waits on a notifier. Every frame handed out must carry
// its own key's payload, whole; under ThreadSanitizer the run must be
// race-free. Then the receives of one ID, under readers and writers that
// never pause. (The frame cache on its own under contention is tested beside
// it: src/can/tests/.)
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "PrintAs.h"
#include "SimBusTest.h"
#include "StampedFrames.h"

namespace zyntest {
namespace {

constexpr int kBuses = 2;
constexpr uint32_t kIds = 6;
constexpr int kRounds = 3'000;

// A frame's payload names its key and its sequence number, and runs to a
// length (12 to 64 bytes) that follows from the sequence number, so that a
// frame delivered under the wrong key, or put together from two frames, is
// recognised: longer than the 8 bytes one atomic word carries, a frame
// copied while another is stored over it shows as a mix.
std::vector<uint8_t> payloadOf(int32_t bus, uint32_t id, uint8_t sequence) {
  std::vector<uint8_t> payload(12 + sequence % 53);
  payload[0] = static_cast<uint8_t>(bus);
  payload[1] = static_cast<uint8_t>(id);
  payload[2] = static_cast<uint8_t>(id >> 8);
  payload[3] = sequence;
  for (size_t i = 4; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>((bus * 31 + id * 7 + sequence) ^ (i * 13));
  }
  return payload;
}

bool carriesItsKey(int32_t bus, uint32_t id, const uint8_t* data, uint8_t length) {
  if (length < 4) return false;
  const std::vector<uint8_t> expected = payloadOf(bus, id, data[3]);
  return length == expected.size() && std::memcmp(data, expected.data(), length) == 0;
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
          bus.inject(busIndex, id, payload.data(), static_cast<uint8_t>(payload.size()));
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
      bus.inject(0, 0x100 + i, payload.data(), static_cast<uint8_t>(payload.size()));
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

// --- the frame cache under contention

// Two threads receive one ID through the driver and each gets fresh frames
// (from a host that stamps them in the order it hands them out); two more
// receive it too, find nothing new and get the cached frame. A frame stored
// after a newer one once put the cache back in time: the readers must never
// get a frame older than one they got before.
TEST(CacheUnderContentionTest, ReceivesOfOneIdNeverHandOutAnOlderCachedFrame) {
  const int32_t uid = HALSIM_RegisterCanReceiveMessageCallback(stamped::receiveGrowing, nullptr);
  const zynlib::OwnedDriver driver = zynlib::NewDriver();
  ZYNLibDriver& d = *driver;
  constexpr uint32_t kId = 0x80000321;
  constexpr long kReadsEach = 100'000;
  std::atomic<int> readersDone{0};
  std::atomic<long> backwards{0};
  std::atomic<long> mixed{0};
  std::atomic<long> cached{0};

  auto writer = [&] {
    stamped::tFresh = true;
    while (readersDone.load() < 2) {
      uint8_t data[64];
      uint8_t length = 0;
      int32_t status = -1;
      d.canReceiveNewMessage(0, kId, data, &length, nullptr, &status);
    }
  };
  auto reader = [&] {
    stamped::tFresh = false;
    uint64_t last = 0;
    for (long n = 0; n < kReadsEach;) {
      uint8_t data[64];
      uint8_t length = 0;
      uint64_t stamp = 0;
      int32_t status = -1;
      d.canReceiveMessage(0, &kId, 0, data, &length, &stamp, &status);
      if (status != 0) continue;  // nothing cached yet
      ++n;
      (stamped::whole(stamp, data, length) ? cached : mixed)++;
      if (stamp < last) ++backwards;
      last = stamp;
    }
    ++readersDone;
  };
  std::vector<std::thread> threads;
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  threads.emplace_back(writer);
  threads.emplace_back(writer);
  for (auto& t : threads) t.join();
  HALSIM_CancelCanReceiveMessageCallback(uid);

  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(cached.load(), 2 * kReadsEach);
}

// Two threads poll one ID. The host stamps a frame for the first, which is
// then held up (as if preempted) after the host call and before the driver
// caches the frame; meanwhile the second gets a newer frame and caches it.
// The first frame, cached last, must not replace the newer one: a receive
// that falls back to the cache afterwards gets the newer frame. Both ways
// round: the held-up thread owns the ID's lane 0 (it stored first), or the
// other one does.
//
// The host runs its receive callbacks one at a time, as the framework does,
// so the hold-up cannot be made inside the callback. Instead the held-up
// thread's host call hands out the older stamp after the newer frame has
// been cached: to the cache that is the same order of events.
namespace heldUp {

struct Script {
  uint64_t stamp = 0;  // 0: nothing new
  uint8_t byte = 0;
};
thread_local Script tScript;

void receive(const char*, void*, int32_t, uint32_t, HalTimedFrame* frame, int32_t* status) {
  *frame = HalTimedFrame{};
  if (tScript.stamp == 0) {
    *status = HAL_ERR_CANMessageNotFound;
    return;
  }
  frame->timestamp = tScript.stamp;
  frame->frame.length = 8;
  std::memset(frame->frame.data, tScript.byte, 8);
  *status = 0;
}

struct Case {
  const char* name;
  bool heldUpThreadStoredFirst;
};
ZYN_PRINT_PARAM_AS(Case, param.name)

}  // namespace heldUp

class FrameCachedAfterANewerOne : public testing::TestWithParam<heldUp::Case> {};

TEST_P(FrameCachedAfterANewerOne, DoesNotReplaceIt) {
  const int32_t uid = HALSIM_RegisterCanReceiveMessageCallback(heldUp::receive, nullptr);
  const zynlib::OwnedDriver driver = zynlib::NewDriver();
  ZYNLibDriver& d = *driver;
  constexpr uint32_t kId = 0x80000123;
  auto receiveNew = [&](uint64_t stamp, uint8_t byte) {
    heldUp::tScript = heldUp::Script{stamp, byte};
    uint8_t data[64];
    uint8_t length = 0;
    int32_t status = -1;
    d.canReceiveNewMessage(0, kId, data, &length, nullptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data[7], byte);  // the caller gets the fresh frame either way
  };

  std::atomic<bool> firstStored{false};
  std::atomic<bool> newerCached{false};
  std::thread heldUpThread([&] {
    if (GetParam().heldUpThreadStoredFirst) {
      receiveNew(5, 0x05);
      firstStored = true;
    }
    ASSERT_TRUE(eventually([&] { return newerCached.load(); }));
    receiveNew(10, 0x0A);
  });
  std::thread other([&] {
    if (!GetParam().heldUpThreadStoredFirst) {
      receiveNew(5, 0x05);
      firstStored = true;
    }
    ASSERT_TRUE(eventually([&] { return firstStored.load(); }));
    receiveNew(11, 0x0B);
    newerCached = true;
  });
  heldUpThread.join();
  other.join();
  ASSERT_TRUE(firstStored.load());

  heldUp::tScript = heldUp::Script{};
  uint8_t data[64] = {};
  uint8_t length = 0;
  uint64_t stamp = 0;
  int32_t status = -1;
  d.canReceiveMessage(0, &kId, 0, data, &length, &stamp, &status);
  HALSIM_CancelCanReceiveMessageCallback(uid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stamp, 11u);
  EXPECT_EQ(data[7], 0x0B);
}

INSTANTIATE_TEST_SUITE_P(TwoPollers, FrameCachedAfterANewerOne,
                         testing::Values(heldUp::Case{"heldUpThreadOwnsTheId", true},
                                         heldUp::Case{"otherThreadOwnsTheId", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyntest
