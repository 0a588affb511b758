// The bus trace: its log lines, its ring, and what a traced driver writes,
// drops and refuses.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <unistd.h>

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
  EXPECT_FALSE(ring.push([](int& cell) { cell = 3; })) << "still full";
  ring.release();
  EXPECT_EQ(*ring.peek(), 2);
  EXPECT_TRUE(ring.push([](int& cell) { cell = 3; })) << "the released cell is free";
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

// Each test starts a trace of its own and finishes it: afterwards the
// process is as untraced as before.
class BusTraceTest : public testing::Test {
 protected:
  BusTraceTest() { zynlib::trace::SetHalReady(); }
  ~BusTraceTest() override { zynlib::trace::Stop(); }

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
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("# ZYNLibWpi 1.0.0 CAN trace, started ", 0), 0u) << lines[0];
  EXPECT_EQ(framesOf(lines), (std::vector<std::string>{
                                 "can0 201#0102 T",
                                 "can0 203#R3 T",
                                 "can0 181#AABB R",
                                 "can0 184##1000102030405060708090A0B R",
                                 "can1 0C0A0501#05 R",
                             }));
  EXPECT_TRUE(diagnostics.all().empty());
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
  ASSERT_EQ(lines.size(), 2u);
  unsigned long long seconds = 0;
  unsigned long long micros = 0;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "(%llu.%6llu)", &seconds, &micros), 2);
  const uint64_t stamp = seconds * 1'000'000 + micros;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// Threads sending at once, with a ring far smaller than the burst: every
// frame is in the log or in a drop count, and each line is whole.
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
  uint64_t dropped = 0;
  bool whole = true;
  for (const std::string& line : log.lines()) {
    unsigned long long n = 0;
    if (std::sscanf(line.c_str(), "# %llu frames dropped", &n) == 1) dropped += n;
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
  EXPECT_EQ(written + dropped, uint64_t{kThreads} * kEach);
  const auto warnings = diagnostics.all();
  EXPECT_EQ(warnings.size(), dropped > 0 ? 1u : 0u) << "one warning when frames were dropped";
}

// With the writer held, the ring fills: what does not fit is dropped, never
// waited for, and the log says how many, once per run of drops.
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
  EXPECT_EQ(lines.back(), "# 12 frames dropped here: the trace could not keep up");
  const auto warnings = diagnostics.all();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].details.find("frames dropped"), std::string::npos);
}

TEST_F(BusTraceTest, AnUnwritablePathGivesOneWarningAndTheDriverWorksOn) {
  const std::string path = "/nonexistent-zyn-dir/trace.log";
  EXPECT_FALSE(zynlib::trace::Start(path.c_str()));
  EXPECT_FALSE(zynlib::trace::On());
  const auto warnings = diagnostics.all();
  ASSERT_EQ(warnings.size(), 1u);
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

TEST_F(BusTraceTest, AFullDiskAtTheStartGivesOneWarning) {
#if defined(_WIN32)
  // (Under wine the Linux device can be opened by its path, but the C
  // runtime's fflush reports no failure on it.)
  GTEST_SKIP() << "Windows has no device that is always full, as /dev/full is";
#endif
  EXPECT_FALSE(zynlib::trace::Start("/dev/full"));
  EXPECT_FALSE(zynlib::trace::On());
  const auto warnings = diagnostics.all();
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
  const auto warnings = diagnostics.all();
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

}  // namespace
}  // namespace zyntest
