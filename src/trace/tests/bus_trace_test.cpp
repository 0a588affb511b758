// The bus trace: its log lines, its ring, and what a traced driver writes,
// drops and refuses.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusTrace.h"
#include "Diagnostics.h"
#include "Eventually.h"
#include "PrintAs.h"
#include "ReceivedFrames.h"
#include "TraceRing.h"
#include "ZynLibWpiDriver.h"
#include "zynsim/SimBus.h"

namespace zyntest {
namespace {

using zynlib::trace::TracedFrame;

constexpr uint32_t k11 = HAL_CAN_IS_FRAME_11BIT;

// --- the ring

TEST(TraceRingTest, HandsItemsOutInOrderAndCountsWhatDidNotFit) {
  zynlib::trace::TraceRing<int> ring(3);  // rounded up to 4
  ASSERT_EQ(ring.capacity(), 4u);
  for (int i = 1; i <= 6; ++i) ring.push([i](int& cell) { cell = i; });
  EXPECT_EQ(ring.dropped(), 2u) << "5 and 6 found the ring full";
  std::vector<int> out;
  for (int item; ring.pop(item);) out.push_back(item);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4}));
  ring.push([](int& cell) { cell = 7; });
  int item = 0;
  ASSERT_TRUE(ring.pop(item)) << "freed cells are used again";
  EXPECT_EQ(item, 7);
  EXPECT_FALSE(ring.pop(item));
}

// The writer takes an item out only once it is written: until release() the
// item stays where a drain after the writer was ended finds it.
TEST(TraceRingTest, APeekedItemStaysUntilReleased) {
  zynlib::trace::TraceRing<int> ring(2);
  EXPECT_EQ(ring.peek(), nullptr);
  ring.push([](int& cell) { cell = 1; });
  ring.push([](int& cell) { cell = 2; });
  ASSERT_NE(ring.peek(), nullptr);
  EXPECT_EQ(*ring.peek(), 1);
  EXPECT_EQ(*ring.peek(), 1) << "not taken by a peek";
  EXPECT_EQ(ring.push([](int& cell) { cell = 3; }), zynlib::trace::Pushed::kDropped)
      << "still full";
  ring.release();
  EXPECT_EQ(*ring.peek(), 2);
  EXPECT_EQ(ring.push([](int& cell) { cell = 3; }), zynlib::trace::Pushed::kInRing)
      << "the released cell is free";
  int item = 0;
  ASSERT_TRUE(ring.pop(item));
  EXPECT_EQ(item, 2);
  ASSERT_TRUE(ring.pop(item));
  EXPECT_EQ(item, 3);
}

// Producers on several threads against one consumer: every item comes out
// whole and exactly once, or is counted as dropped.
TEST(TraceRingTest, ConcurrentProducersLoseNothingUncounted) {
  struct Item {
    uint32_t producer;
    uint32_t serial;
    uint8_t bytes[64];
  };
  constexpr uint32_t kProducers = 4;
  constexpr uint32_t kEach = 50'000;
  zynlib::trace::TraceRing<Item> ring(256);
  std::atomic<uint32_t> finished{0};
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t s = 0; s < kEach; ++s) {
        ring.push([&](Item& cell) {
          cell.producer = p;
          cell.serial = s;
          std::memset(cell.bytes, static_cast<int>((p * 31 + s) & 0xFF), sizeof cell.bytes);
        });
      }
      finished.fetch_add(1);
    });
  }
  std::vector<uint32_t> nextSerial(kProducers, 0);
  uint64_t taken = 0;
  bool whole = true;
  bool inOrder = true;
  Item item;
  for (;;) {
    const bool done = finished.load() == kProducers;
    while (ring.pop(item)) {
      ++taken;
      for (uint8_t b : item.bytes) whole &= b == ((item.producer * 31 + item.serial) & 0xFF);
      inOrder &= item.serial >= nextSerial[item.producer];
      nextSerial[item.producer] = item.serial + 1;
    }
    if (done) break;
    std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(whole) << "an item came out torn";
  EXPECT_TRUE(inOrder) << "one producer's items came out of order";
  EXPECT_EQ(taken + ring.dropped(), uint64_t{kProducers} * kEach);
}

// --- each bus frame once

// A received frame: `source` handed out 181#XX (XX = `byte`) on bus 0,
// stamped `stamp`.
TracedFrame received(uint32_t source, uint64_t stamp, uint8_t byte = 0) {
  TracedFrame f{};
  f.timestamp = stamp;
  f.messageId = k11 | 0x181;
  f.length = 1;
  f.data[0] = byte;
  f.source = source;
  return f;
}

struct Sighting {
  uint32_t source;  // 0: a plain receive; else a stream session
  uint64_t stamp;
  uint8_t byte;
  bool written;
};

struct DedupCase {
  const char* name;
  std::vector<Sighting> sightings;
};

// Each row hands frames to the window in order; `written` is whether the
// trace writes that one.
const DedupCase kDedupCases[] = {
    {"a frame from a receive and a session is written once",
     {{0, 5, 0, true}, {1, 5, 0, false}}},
    {"the session first, then the receive",
     {{1, 5, 0, true}, {0, 5, 0, false}}},
    {"two sessions with overlapping filters",
     {{1, 5, 0, true}, {2, 5, 0, false}, {0, 5, 0, false}}},
    {"two frames alike from one source are two bus frames",
     {{1, 5, 0, true}, {1, 5, 0, true}}},
    {"a receive saw one of two frames alike, the session both",
     {{0, 5, 0, true}, {1, 5, 0, false}, {1, 5, 0, true}}},
    {"another stamp is another frame", {{0, 5, 0, true}, {1, 6, 0, true}}},
    {"other bytes are another frame", {{0, 5, 0, true}, {1, 5, 1, true}}},
};

TEST(ReceivedFramesTest, WritesEachBusFrameOnceAsOftenAsOneSourceSawIt) {
  for (const DedupCase& c : kDedupCases) {
    zynlib::trace::ReceivedFrames window;
    for (size_t i = 0; i < c.sightings.size(); ++i) {
      const Sighting& s = c.sightings[i];
      EXPECT_EQ(window.take(received(s.source, s.stamp, s.byte)), s.written)
          << c.name << ", sighting " << i;
    }
  }
}

TEST(ReceivedFramesTest, AFrameForgottenByTheWindowIsWrittenAgain) {
  zynlib::trace::ReceivedFrames window;
  EXPECT_TRUE(window.take(received(0, 1)));
  for (uint64_t stamp = 2; stamp < 2 + zynlib::trace::ReceivedFrames::kWindow; ++stamp) {
    ASSERT_TRUE(window.take(received(0, stamp)));
  }
  EXPECT_TRUE(window.take(received(1, 1))) << "stamp 1 is gone from the window";
  EXPECT_FALSE(window.take(received(1, 2 + zynlib::trace::ReceivedFrames::kWindow - 1)))
      << "the newest is still there";
}

// A cell claimed but not yet filled is never handed out: the consumer finds
// nothing until the producer's fill is done.
TEST(TraceRingTest, PopHandsOutNothingUntilTheFillIsDone) {
  zynlib::trace::TraceRing<int> ring(4);
  std::atomic<bool> filling{false};
  std::atomic<bool> mayFinish{false};
  std::thread producer([&] {
    ring.push([&](int& cell) {
      cell = -1;
      filling = true;
      while (!mayFinish.load()) std::this_thread::yield();
      cell = 42;
    });
  });
  ASSERT_TRUE(eventually([&] { return filling.load(); }));
  int item = 0;
  EXPECT_FALSE(ring.pop(item)) << "handed out a cell still being filled: " << item;
  mayFinish = true;
  producer.join();
  ASSERT_TRUE(ring.pop(item));
  EXPECT_EQ(item, 42);
  EXPECT_FALSE(ring.pop(item));
}

// Capacities the ring cannot work with are clamped: with 0 or 1 cell,
// "filled" and "free for the next lap" would be one sequence number; above
// 2^63 the rounding up would never end.
struct CapacityCase {
  const char* name;
  size_t asked;
  size_t capacity;
};
ZYN_PRINT_PARAM_AS(CapacityCase, param.name)

class RingCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(RingCapacity, IsClampedAndEveryItemIsTakenOrCounted) {
  zynlib::trace::TraceRing<int> ring(GetParam().asked);
  ASSERT_EQ(ring.capacity(), GetParam().capacity);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) ring.push([&](int& cell) { cell = round * 10 + i; });
    std::vector<int> out;
    for (int item; ring.pop(item);) out.push_back(item);
    const size_t kept = std::min<size_t>(3, ring.capacity());
    ASSERT_EQ(out.size(), kept) << "round " << round;
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(out[i], round * 10 + static_cast<int>(i));
  }
  EXPECT_EQ(ring.dropped(), 3 * (3 - std::min<size_t>(3, ring.capacity())));
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, RingCapacity,
    testing::Values(CapacityCase{"zero", 0, 2}, CapacityCase{"one", 1, 2},
                    CapacityCase{"two", 2, 2}, CapacityCase{"three", 3, 4},
                    CapacityCase{"largest", size_t{1} << 20, size_t{1} << 20},
                    CapacityCase{"pastTheLargest", (size_t{1} << 20) + 1, size_t{1} << 20},
                    CapacityCase{"aboveTwoToThe63", ~size_t{0}, size_t{1} << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// The last take cannot wait for a producer stopped in its fill: the frames
// after it are taken, its own is counted as dropped (once: its late publish
// is never taken), and a push after the close is refused, uncounted, for its
// caller to write itself.
TEST(TraceRingTest, ClosingTakesEverythingFilledAndCountsWhatIsStillBeingFilled) {
  zynlib::trace::TraceRing<int> ring(8);
  using zynlib::trace::Pushed;
  ASSERT_EQ(ring.push([](int& cell) { cell = 1; }), Pushed::kInRing);
  std::atomic<bool> filling{false};
  std::atomic<bool> mayFinish{false};
  Pushed stopped{};
  std::thread producer([&] {
    stopped = ring.push([&](int& cell) {
      filling = true;
      while (!mayFinish.load()) std::this_thread::yield();
      cell = 2;
    });
  });
  ASSERT_TRUE(eventually([&] { return filling.load(); }));
  ASSERT_EQ(ring.push([](int& cell) { cell = 3; }), Pushed::kInRing);
  std::vector<int> taken;
  ring.close([&](const int& item) { taken.push_back(item); });
  EXPECT_EQ(taken, (std::vector<int>{1, 3}));
  EXPECT_EQ(ring.dropped(), 1u);
  mayFinish = true;
  producer.join();
  EXPECT_NE(stopped, Pushed::kClosed) << "its frame is counted: its caller must not write it";
  EXPECT_EQ(ring.push([](int& cell) { cell = 4; }), Pushed::kClosed);
  EXPECT_EQ(ring.dropped(), 1u);
  int item = 0;
  EXPECT_FALSE(ring.pop(item));
}

// --- a traced driver

// A temporary file for one trace, removed afterwards.
class TempLog {
 public:
  TempLog() {
    std::string name = (std::filesystem::temp_directory_path() / "zyn-trace-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TempLog() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// The warnings but the one that says that a trace started.
std::vector<Diagnostic> LossWarnings(const ScopedDiagnostics& diagnostics) {
  std::vector<Diagnostic> out;
  for (const Diagnostic& d : diagnostics.all()) {
    if (d.details.find(": CAN trace to ") == std::string::npos) out.push_back(d);
  }
  return out;
}

// Each test starts a trace of its own and finishes it: afterwards the
// process is as untraced as before.
class BusTraceTest : public testing::Test {
 protected:
  BusTraceTest() { zynlib::trace::SetHalReady(); }
  ~BusTraceTest() override { zynlib::trace::Stop(); }

  std::vector<Diagnostic> lossWarnings() const { return LossWarnings(diagnostics); }

  // The frames the trace to `path` told as dropped in all, when it ended
  // ("CAN trace PATH: N frames dropped in all: ..."); 0 if it told none.
  uint64_t droppedInAll(const std::string& path) const {
    unsigned long long dropped = 0;
    const std::string format = "CAN trace " + path + ": %llu frame";
    for (const Diagnostic& d : lossWarnings()) {
      if (d.details.rfind("CAN trace " + path + ": ", 0) != 0 ||
          d.details.find(" dropped in all") == std::string::npos) {
        continue;
      }
      EXPECT_EQ(std::sscanf(d.details.c_str(), format.c_str(), &dropped), 1) << d.details;
    }
    return dropped;
  }

  // Whether every line of the log is a frame: "(STAMP) canN FRAME T|R".
  static bool framesAlone(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      unsigned long long seconds = 0;
      unsigned long long micros = 0;
      unsigned bus = 0;
      char frame[160];
      char direction = 0;
      char rest = 0;
      if (std::sscanf(line.c_str(), "(%llu.%6llu) can%u %159s %c%c", &seconds, &micros, &bus, frame,
                      &direction, &rest) != 5 ||
          (direction != 'T' && direction != 'R')) {
        return false;
      }
    }
    return true;
  }

  // The frame lines of the log, without their stamps.
  static std::vector<std::string> framesOf(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (!line.empty() && line[0] == '(') out.push_back(line.substr(line.find(')') + 2));
    }
    return out;
  }

  ZYNLibDriver& driver() { return driver_; }

  ScopedDiagnostics diagnostics;
  zynsim::SimBus bus;
  TempLog log;

 private:
  zynlib::ZynLibWpiDriver driver_;
};

TEST_F(BusTraceTest, WritesTheBusTrafficButNotFallbacksOrTimeouts) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  int32_t status = -1;
  const uint8_t control[2] = {0x01, 0x02};
  driver().canSendMessage(0, k11 | 0x201, control, 2, 0, &status);
  ASSERT_EQ(status, 0);
  driver().canSendMessage(7, k11 | 0x202, control, 2, 0, &status);  // no such bus
  ASSERT_NE(status, 0);
  driver().canSendZeroedFrame(0, k11 | 0x203, 3, 0, &status);
  ASSERT_EQ(status, 0);

  const uint32_t session = driver().canOpenStreamSession(1, 0x0C0A0500, 0x1FFFFF00, 8, &status);
  ASSERT_EQ(status, 0);
  bus.inject(0, k11 | 0x181, {0xAA, 0xBB});
  bus.inject(1, 0x0C0A0501, {0x05});
  const uint8_t twelve[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  bus.inject(0, k11 | 0x184, twelve, 12, HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH);
  uint8_t data[64];
  uint8_t length = 0;
  uint64_t stamp = 0;
  const uint32_t statusId = k11 | 0x181;
  driver().canReceiveMessage(0, &statusId, 0, data, &length, &stamp, &status);
  ASSERT_EQ(status, 0);
  driver().canReceiveNewMessage(0, k11 | 0x184, data, &length, nullptr, &status);
  ASSERT_EQ(status, 0);
  // Nothing new: a fallback to the cached frame, then a timeout. Neither is
  // bus traffic.
  driver().canReceiveMessage(0, &statusId, 0, data, &length, &stamp, &status);
  ASSERT_EQ(status, 0);
  const uint32_t silentId = k11 | 0x182;
  driver().canReceiveMessageWithTimeout(0, &silentId, 0, data, &length, &stamp, 100, &status);
  ASSERT_NE(status, 0);
  StreamItem items[8];
  uint32_t count = 0;
  driver().canReadStreamSession(session, items, 8, &count, &status);
  ASSERT_EQ(count, 1u);
  driver().canCloseStreamSession(session);
  zynlib::trace::Finish();

  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(framesAlone(lines)) << "every candump reader takes the file whole";
  EXPECT_EQ(framesOf(lines), (std::vector<std::string>{
                                 "can0 201#0102 T",
                                 "can0 203#R3 T",
                                 "can0 181#AABB R",
                                 "can0 184##1000102030405060708090A0B R",
                                 "can1 0C0A0501#05 R",
                             }));
  // When it started goes to the HAL instead, as one warning.
  const auto all = diagnostics.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, Diagnostic::Kind::kWarning);
  EXPECT_EQ(all[0].details.rfind("ZYNLibWpi 1.0.0: CAN trace to " + log.path() + ", started 20", 0),
            0u)
      << all[0].details;
}

// A frame handed out by a receive and by a stream session is one bus frame:
// one line. Two frames alike on the bus are two lines, however many
// sources hand them out.
TEST_F(BusTraceTest, EachBusFrameIsWrittenOnceHoweverManyReadsHandItOut) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  int32_t status = -1;
  const uint32_t first = driver().canOpenStreamSession(0, 0, 0, 16, &status);
  ASSERT_EQ(status, 0);
  const uint32_t second = driver().canOpenStreamSession(0, k11 | 0x181, 0x7FF, 16, &status);
  ASSERT_EQ(status, 0);
  const uint8_t byte = 0x11;
  const uint64_t stamp = wpi::util::Now();
  ASSERT_TRUE(bus.injectAt(stamp, 0, k11 | 0x181, &byte, 1));
  uint8_t data[64];
  uint8_t length = 0;
  const uint32_t id = k11 | 0x181;
  driver().canReceiveMessage(0, &id, 0, data, &length, nullptr, &status);
  ASSERT_EQ(status, 0);
  // Then two frames alike, at one stamp: the receive sees the latter only.
  const uint8_t twice = 0x22;
  ASSERT_TRUE(bus.injectAt(stamp + 1, 0, k11 | 0x181, &twice, 1));
  ASSERT_TRUE(bus.injectAt(stamp + 1, 0, k11 | 0x181, &twice, 1));
  driver().canReceiveMessage(0, &id, 0, data, &length, nullptr, &status);
  ASSERT_EQ(status, 0);
  StreamItem items[16];
  uint32_t count = 0;
  for (uint32_t session : {first, second}) {
    driver().canReadStreamSession(session, items, 16, &count, &status);
    EXPECT_EQ(count, 3u);
    driver().canCloseStreamSession(session);
  }
  zynlib::trace::Finish();
  EXPECT_EQ(framesOf(log.lines()),
            (std::vector<std::string>{"can0 181#11 R", "can0 181#22 R", "can0 181#22 R"}));
}

// A host that hands out a frame no bus can carry (here a remote frame of
// 12 bytes): no line stands for it, and a warning counts it.
TEST_F(BusTraceTest, AFrameNoBusCanCarryHasNoLineButAWarning) {
  const int32_t uid = HALSIM_RegisterCanReceiveMessageCallback(
      [](const char*, void*, int32_t, uint32_t, HalTimedFrame* message, int32_t* status) {
        message->timestamp = wpi::util::Now();
        message->frame.flags = HAL_CAN_FD_DATALENGTH;
        message->frame.length = 12;
        *status = 0;
      },
      nullptr);
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  uint8_t data[64];
  uint8_t length = 0;
  int32_t status = -1;
  const uint32_t remote = k11 | HAL_CAN_IS_FRAME_REMOTE | 0x1A0;
  driver().canReceiveMessage(0, &remote, 0, data, &length, nullptr, &status);
  HALSIM_CancelCanReceiveMessageCallback(uid);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(length, 12);
  zynlib::trace::Finish();
  EXPECT_TRUE(log.lines().empty());
  // Told once the writer saw it ("so far"), perhaps, and at the end for sure.
  const auto warnings = lossWarnings();
  ASSERT_GE(warnings.size(), 1u);
  ASSERT_LE(warnings.size(), 2u);
  EXPECT_EQ(warnings.back().details, "CAN trace " + log.path() +
                                         ": 1 frame received that no bus can carry in all: no "
                                         "line stands for them");
}

TEST_F(BusTraceTest, StampsComeFromTheHalClock) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  const uint64_t before = WPI_Now();
  int32_t status = -1;
  const uint8_t byte = 1;
  driver().canSendMessage(0, k11 | 0x201, &byte, 1, 0, &status);
  const uint64_t after = WPI_Now();
  zynlib::trace::Finish();
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  unsigned long long seconds = 0;
  unsigned long long micros = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "(%llu.%6llu)", &seconds, &micros), 2);
  const uint64_t stamp = seconds * 1'000'000 + micros;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// Threads sending at once, with a ring far smaller than the burst: every
// frame is in the log or in the drop count the last warning gives, and each
// line is whole.
TEST_F(BusTraceTest, SeveralThreadsSendingLoseNoFrameTheDropCountDoesNotName) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str(), /*ringCapacity=*/64));
  constexpr int kThreads = 4;
  constexpr int kEach = 10'000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        uint8_t data[12];
        std::memset(data, (t * 16 + i) & 0xFF, sizeof data);
        int32_t status = -1;
        driver().canSendMessage(0, k11 | static_cast<uint32_t>(0x100 + t), data, 12, 0, &status);
      }
    });
  }
  for (auto& s : senders) s.join();
  zynlib::trace::Finish();

  uint64_t written = 0;
  bool whole = true;
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(framesAlone(lines));
  for (const std::string& line : lines) {
    if (line.empty() || line[0] != '(') continue;
    ++written;
    // "can0 10N##0", twelve equal bytes, " T"
    const std::string frame = line.substr(line.find(')') + 2);
    bool equalBytes = frame.size() == 11 + 24 + 2 && frame.rfind("can0 10", 0) == 0 &&
                      frame.compare(8, 3, "##0") == 0 &&
                      frame.compare(frame.size() - 2, 2, " T") == 0;
    for (size_t i = 13; equalBytes && i < 11 + 24; i += 2) {
      equalBytes = frame.compare(i, 2, frame, 11, 2) == 0;
    }
    whole &= equalBytes;
  }
  EXPECT_TRUE(whole) << "a line came out torn";
  // The first drop is told at once, the total at the end.
  const auto warnings = lossWarnings();
  unsigned long long dropped = 0;
  if (written < uint64_t{kThreads} * kEach) {
    ASSERT_GE(warnings.size(), 1u);
    ASSERT_LE(warnings.size(), 2u);
    const std::string prefix = "CAN trace " + log.path() + ": %llu frames dropped in all";
    ASSERT_EQ(std::sscanf(warnings.back().details.c_str(), prefix.c_str(), &dropped), 1)
        << warnings.back().details;
  } else {
    EXPECT_TRUE(warnings.empty());
  }
  EXPECT_EQ(written + dropped, uint64_t{kThreads} * kEach);
}

// With the writer held, the ring fills: what does not fit is dropped, never
// waited for, and a warning says how many; the log holds frames alone.
TEST_F(BusTraceTest, AFullRingDropsFramesAndTheLogCountsThem) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str(), /*ringCapacity=*/8));
  zynlib::trace::HoldWriter(true);
  int32_t status = -1;
  for (uint8_t i = 0; i < 20; ++i) {
    driver().canSendMessage(0, k11 | 0x300, &i, 1, 0, &status);
    ASSERT_EQ(status, 0) << "a full trace never fails a send";
  }
  zynlib::trace::HoldWriter(false);
  zynlib::trace::Finish();

  const std::vector<std::string> lines = log.lines();
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "can0 300#%02X T", i);
    expected.push_back(line);
  }
  EXPECT_EQ(framesOf(lines), expected) << "the first 8 fitted";
  EXPECT_TRUE(framesAlone(lines));
  // Told once the writer saw it ("so far"), perhaps, and as the total at the
  // end for sure.
  const auto warnings = lossWarnings();
  ASSERT_GE(warnings.size(), 1u);
  ASSERT_LE(warnings.size(), 2u);
  for (const Diagnostic& w : warnings) {
    EXPECT_EQ(w.kind, Diagnostic::Kind::kWarning);
    EXPECT_NE(w.details.find("12 frames dropped"), std::string::npos) << w.details;
  }
  EXPECT_EQ(warnings.back().details,
            "CAN trace " + log.path() + ": 12 frames dropped in all: the trace could not keep up");
}

TEST_F(BusTraceTest, AnUnwritablePathGivesOneWarningAndTheDriverWorksOn) {
  const std::string path = "/nonexistent-zyn-dir/trace.log";
  EXPECT_FALSE(zynlib::trace::Start(path.c_str()));
  EXPECT_FALSE(zynlib::trace::On());
  const auto warnings = diagnostics.all();
  ASSERT_EQ(warnings.size(), 1u) << "and no word of a trace that started";
  EXPECT_EQ(warnings[0].kind, Diagnostic::Kind::kWarning);
  EXPECT_NE(warnings[0].details.find(path), std::string::npos) << warnings[0].details;
  EXPECT_NE(warnings[0].details.find("No such file or directory"), std::string::npos)
      << warnings[0].details;

  int32_t status = -1;
  const uint8_t byte = 1;
  driver().canSendMessage(0, k11 | 0x201, &byte, 1, 0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bus.sentFrames().size(), 1u);
}

// A candump log is the same bytes on every platform: each line ends in a
// newline alone, never CR LF.
TEST_F(BusTraceTest, LinesEndInANewlineAlone) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  int32_t status = -1;
  const uint8_t byte = 0x0A;
  driver().canSendMessage(0, k11 | 0x20A, &byte, 1, 0, &status);
  zynlib::trace::Finish();
  const std::string bytes = log.bytes();
  EXPECT_NE(bytes.find("can0 20A#0A T\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find('\r'), std::string::npos) << "a CR in the trace";
}

// The file holds frames alone, so a full disk shows at the first frame.
TEST_F(BusTraceTest, AFullDiskGivesOneWarningAtTheFirstFrame) {
  ASSERT_TRUE(zynlib::trace::Start("/dev/full"));
  int32_t status = -1;
  const uint8_t byte = 1;
  driver().canSendMessage(0, k11 | 0x201, &byte, 1, 0, &status);
  EXPECT_EQ(status, 0);
  zynlib::trace::Finish();
  EXPECT_FALSE(zynlib::trace::On());
  const auto warnings = lossWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].details.find("No space left on device"), std::string::npos)
      << warnings[0].details;
}

// A disk that fills while the trace runs: the file may grow only so far
// (RLIMIT_FSIZE, in a child process). The trace stops with one warning;
// the driver goes on sending.
// In the child: 0 when the trace stopped with one warning naming the
// reason, the driver's sends all succeeding; otherwise what went wrong.
#if !defined(_WIN32)
int sendUntilTheDiskIsFull(ZYNLibDriver& driver, const ScopedDiagnostics& diagnostics,
                           const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
  if (!zynlib::trace::Start(path.c_str())) return 10;
  int failed = 0;
  for (int i = 0; i < 2000; ++i) {
    int32_t status = -1;
    const auto byte = static_cast<uint8_t>(i);
    driver.canSendMessage(0, k11 | 0x201, &byte, 1, 0, &status);
    failed += status != 0;
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  zynlib::trace::Finish();
  const auto warnings = LossWarnings(diagnostics);
  if (failed != 0) return 11;
  if (warnings.size() != 1) return 12;
  if (warnings[0].details.find("File too large") == std::string::npos) return 13;
  if (zynlib::trace::On()) return 14;
  return 0;
}

#endif

TEST_F(BusTraceTest, ADiskThatFillsStopsTheTraceWithOneWarning) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file-size limit for a process, as RLIMIT_FSIZE is";
#else
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::_Exit(sendUntilTheDiskIsFull(driver(), diagnostics, log.path())),
              testing::ExitedWithCode(0), "");
#endif
}

TEST_F(BusTraceTest, AfterFinishFramesAreWrittenAtOnce) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  zynlib::trace::Finish();
  int32_t status = -1;
  const uint8_t byte = 0x42;
  driver().canSendMessage(0, k11 | 0x2AA, &byte, 1, 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(framesOf(log.lines()), std::vector<std::string>{"can0 2AA#42 T"})
      << "no writer thread is left: the frame went straight to the file";
}

TEST_F(BusTraceTest, AfterStopNothingIsTracedAndANewTraceMayFollow) {
  TempLog second;
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  int32_t status = -1;
  const uint8_t byte = 0x42;
  driver().canSendMessage(0, k11 | 0x2AA, &byte, 1, 0, &status);
  zynlib::trace::Stop();
  EXPECT_FALSE(zynlib::trace::On());
  driver().canSendMessage(0, k11 | 0x2AB, &byte, 1, 0, &status);
  EXPECT_EQ(framesOf(log.lines()), std::vector<std::string>{"can0 2AA#42 T"})
      << "the frame before the stop is written, the one after it is not";

  ASSERT_TRUE(zynlib::trace::Start(second.path().c_str()));
  driver().canSendMessage(0, k11 | 0x2AC, &byte, 1, 0, &status);
  zynlib::trace::Stop();
  EXPECT_EQ(framesOf(second.lines()), std::vector<std::string>{"can0 2AC#42 T"});
  EXPECT_EQ(framesOf(log.lines()), std::vector<std::string>{"can0 2AA#42 T"});
}

// --- frames recorded while the trace finishes

// Stops the thread that reaches `gStopAt` (only threads that asked to be
// stopped, and only once) until the test lets it go.
std::atomic<int> gStopAt{-1};
std::atomic<bool> gStopped{false};
std::atomic<bool> gGoOn{false};
thread_local bool tStoppable = false;

void stopAtHook(zynlib::trace::TracePoint point) {
  if (static_cast<int>(point) != gStopAt.load()) return;
  if (point != zynlib::trace::TracePoint::kBeforeLastTake && !tStoppable) return;
  if (gStopped.exchange(true)) return;
  while (!gGoOn.load()) std::this_thread::yield();
}

// Sets the hook for one test and takes it away again.
class StopAt {
 public:
  explicit StopAt(zynlib::trace::TracePoint point) {
    gStopped = false;
    gGoOn = false;
    gStopAt = static_cast<int>(point);
    zynlib::trace::SetTraceHook(stopAtHook);
  }
  ~StopAt() {
    gGoOn = true;
    zynlib::trace::SetTraceHook(nullptr);
    gStopAt = -1;
  }
  bool reached() const { return gStopped.load(); }
  void goOn() { gGoOn = true; }
};

// One frame sent from a thread that the hook stops at `point`, between two
// frames from the test's own thread: what the log holds once the trace has
// finished.
struct FinishCase {
  const char* name;
  zynlib::trace::TracePoint point;
  std::vector<std::string> frames;  // in the log, in order
  uint64_t dropped;                 // told as dropped when the trace ends
};
ZYN_PRINT_PARAM_AS(FinishCase, param.name)

class FrameWhileFinishing : public BusTraceTest, public testing::WithParamInterface<FinishCase> {};

TEST_P(FrameWhileFinishing, IsWrittenOrCounted) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  StopAt stop(GetParam().point);
  const uint8_t byte = 0x42;
  int32_t status = -1;
  driver().canSendMessage(0, k11 | 0x101, &byte, 1, 0, &status);
  ASSERT_EQ(status, 0);
  std::thread sender([&] {
    tStoppable = true;
    int32_t own = -1;
    driver().canSendMessage(0, k11 | 0x102, &byte, 1, 0, &own);
    tStoppable = false;
  });
  ASSERT_TRUE(eventually([&] { return stop.reached(); }));
  driver().canSendMessage(0, k11 | 0x103, &byte, 1, 0, &status);
  // Finish does not wait for the stopped thread.
  std::atomic<bool> finished{false};
  std::thread finisher([&] {
    zynlib::trace::Finish();
    finished = true;
  });
  EXPECT_TRUE(eventually([&] { return finished.load(); })) << "Finish waited for a frame path";
  stop.goOn();
  finisher.join();
  sender.join();
  driver().canSendMessage(0, k11 | 0x104, &byte, 1, 0, &status);
  zynlib::trace::Stop();

  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(framesAlone(lines));
  EXPECT_EQ(framesOf(lines), GetParam().frames);
  EXPECT_EQ(droppedInAll(log.path()), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(StoppedSenders, FrameWhileFinishing,
                         testing::Values(
                             // Found the ring in use, pushes after the last take: writes it itself.
                             FinishCase{"beforeItsPush",
                                        zynlib::trace::TracePoint::kBeforePush,
                                        {"can0 101#42 T", "can0 103#42 T", "can0 102#42 T",
                                         "can0 104#42 T"},
                                        0},
                             // Claimed a cell and stopped in it: the frames after it are written,
                             // its own is counted.
                             FinishCase{"inItsFill",
                                        zynlib::trace::TracePoint::kMidFill,
                                        {"can0 101#42 T", "can0 103#42 T", "can0 104#42 T"},
                                        1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two Stops at once (a test's, and the library's own at exit): the second
// returns at once instead of joining the writer thread a second time, and
// the file is complete and closed once the first is done.
TEST_F(BusTraceTest, TwoStopsAtOnceBothReturnAndTheLogIsComplete) {
  ASSERT_TRUE(zynlib::trace::Start(log.path().c_str()));
  const uint8_t byte = 0x42;
  int32_t status = -1;
  driver().canSendMessage(0, k11 | 0x2A1, &byte, 1, 0, &status);
  StopAt stop(zynlib::trace::TracePoint::kBeforeLastTake);
  std::atomic<bool> firstDone{false};
  std::thread first([&] {
    zynlib::trace::Stop();
    firstDone = true;
  });
  ASSERT_TRUE(eventually([&] { return stop.reached(); }));
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    zynlib::trace::Stop();
    secondDone = true;
  });
  EXPECT_TRUE(eventually([&] { return secondDone.load(); }))
      << "the second Stop waited for the first";
  EXPECT_FALSE(firstDone.load());
  stop.goOn();
  first.join();
  second.join();
  EXPECT_EQ(framesOf(log.lines()), std::vector<std::string>{"can0 2A1#42 T"});
  EXPECT_FALSE(zynlib::trace::On());
  // Closed: a new trace may start.
  TempLog next;
  EXPECT_TRUE(zynlib::trace::Start(next.path().c_str()));
}

// A ring capacity of 0 or 1 through the testing entry: the ring holds two
// frames, and what does not fit is counted, as with any full ring.
TEST_F(BusTraceTest, ATinyRingHoldsTwoFramesAndCountsTheRest) {
  for (size_t capacity : {size_t{0}, size_t{1}}) {
    TempLog tiny;
    ASSERT_TRUE(zynlib::trace::Start(tiny.path().c_str(), capacity)) << capacity;
    zynlib::trace::HoldWriter(true);
    for (uint8_t i = 0; i < 3; ++i) {
      int32_t status = -1;
      driver().canSendMessage(0, k11 | 0x2B0, &i, 1, 0, &status);
    }
    zynlib::trace::HoldWriter(false);
    zynlib::trace::Stop();
    const std::vector<std::string> lines = tiny.lines();
    EXPECT_EQ(framesOf(lines), (std::vector<std::string>{"can0 2B0#00 T", "can0 2B0#01 T"}))
        << capacity;
    EXPECT_TRUE(framesAlone(lines)) << capacity;
    EXPECT_EQ(droppedInAll(tiny.path()), 1u) << capacity;
  }
}

}  // namespace
}  // namespace zyntest
