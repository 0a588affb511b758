// The candump log writer and parser of zynsim.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "CandumpLog.h"
#include "PrintAs.h"

namespace zyntest {
namespace {

using zynsim::LogFrame;

// The length comes from the size of data. The copy is skipped for an empty vector.
LogFrame frame(uint64_t micros, uint32_t id, bool extended, std::vector<uint8_t> data) {
  LogFrame f;
  f.timestampMicros = micros;
  f.id = id;
  f.extended = extended;
  f.length = static_cast<uint8_t>(data.size());
  if (!data.empty()) std::memcpy(f.data, data.data(), data.size());
  return f;
}

struct WriteCase {
  const char* line;
  LogFrame frame;
};
ZYN_PRINT_PARAM_AS(WriteCase, param.line)

class WriteFrames : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteFrames, AsCandumpLines) { EXPECT_EQ(zynsim::formatFrame(GetParam().frame), GetParam().line); }

// Marks the frame as CAN FD with the given flag digit and keeps its data.
LogFrame fd(LogFrame f, uint8_t flags) {
  f.fd = true;
  f.fdFlags = flags;
  return f;
}
// Sets only the length, with no data bytes, because a remote frame's line shows nothing but that
// count.
LogFrame remote(LogFrame f, uint8_t length) {
  f.remote = true;
  f.length = length;
  return f;
}

// Timestamps print with six decimals, so 7 microseconds becomes "0.000007". An extended ID is
// always eight digits, even 0x12 as "00000012". A remote frame shows its length only when it is
// nonzero, as "R" versus "R4".
INSTANTIATE_TEST_SUITE_P(
    Lines, WriteFrames,
    testing::Values(
        WriteCase{"(1.020000) can0 201#0A0B", frame(1'020'000, 0x201, false, {0x0A, 0x0B})},
        WriteCase{"(0.000007) can0 0C0A0402#DEADBEEF",
                  frame(7, 0x0C0A0402, true, {0xDE, 0xAD, 0xBE, 0xEF})},
        WriteCase{"(12.000000) can0 7FF#", frame(12'000'000, 0x7FF, false, {})},
        WriteCase{"(1.000000) can0 00000012#01", frame(1'000'000, 0x12, true, {0x01})},
        WriteCase{"(1.000000) can0 123##1000102", fd(frame(1'000'000, 0x123, false, {0, 1, 2}), 1)},
        WriteCase{"(1.000000) can0 123##F", fd(frame(1'000'000, 0x123, false, {}), 0xF)},
        WriteCase{"(1.000000) can0 123#R", remote(frame(1'000'000, 0x123, false, {}), 0)},
        WriteCase{"(1.000000) can0 123#R4", remote(frame(1'000'000, 0x123, false, {}), 4)}));

struct ParseCase {
  const char* line;
  uint64_t micros;
  uint32_t id;
  bool extended;
  bool remote;
  bool fd;
  uint8_t fdFlags;
  // For a remote frame, the data vector is used only for its size.
  std::vector<uint8_t> data;  // for a remote frame: `length` zero bytes
};
ZYN_PRINT_PARAM_AS(ParseCase, param.line)

class ParseLines : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLines, TakeRealLogs) {
  const ParseCase c = GetParam();
  const auto parsed = zynsim::parseLine(c.line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->timestampMicros, c.micros);
  EXPECT_EQ(parsed->id, c.id);
  EXPECT_EQ(parsed->extended, c.extended);
  EXPECT_EQ(parsed->remote, c.remote);
  EXPECT_EQ(parsed->fd, c.fd);
  EXPECT_EQ(parsed->fdFlags, c.fdFlags);
  ASSERT_EQ(parsed->length, c.data.size());
  if (!c.remote) {
    EXPECT_EQ(std::vector<uint8_t>(parsed->data, parsed->data + parsed->length), c.data);
  }
}

// A nine-digit fraction is cut to microseconds, not rounded: 1.123456789 gives 1,123,456.
// Lowercase hex, dots between bytes, tabs and extra spaces are all taken. A lone trailing "T" is
// also accepted, while other trailing text is refused in BadLines.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLines,
    testing::Values(
        ParseCase{"(1436509052.249713) can0 123#DEADBEEF", 1436509052249713, 0x123, false, false,
                  false, 0, {0xDE, 0xAD, 0xBE, 0xEF}},
        ParseCase{"(1.123456789) vcan1 1F334455#11", 1'123'456, 0x1F334455, true, false, false, 0,
                  {0x11}},
        ParseCase{"(0.000100) can0 123#R", 100, 0x123, false, true, false, 0, {}},
        ParseCase{"(0.000100) can0 123#R3", 100, 0x123, false, true, false, 0, {0, 0, 0}},
        ParseCase{"(0.000100) can0 123#de.ad.BE.ef", 100, 0x123, false, false, false, 0,
                  {0xDE, 0xAD, 0xBE, 0xEF}},
        ParseCase{"(0.000100) can0 123##5001122", 100, 0x123, false, false, true, 5,
                  {0x00, 0x11, 0x22}},
        ParseCase{"(0.000100) can0 123##E", 100, 0x123, false, false, true, 0xE, {}},
        ParseCase{"  (2.000000)\tcan0   7FF#00  ", 2'000'000, 0x7FF, false, false, false, 0, {0}},
        ParseCase{"(2.000000) can0 7FF#01 T", 2'000'000, 0x7FF, false, false, false, 0, {1}}));

// Blank and comment lines give an empty optional instead of throwing, which lets readLog pass over
// them.
TEST(ParseLines, SkipBlankAndCommentLines) {
  EXPECT_FALSE(zynsim::parseLine("").has_value());
  EXPECT_FALSE(zynsim::parseLine("   ").has_value());
  EXPECT_FALSE(zynsim::parseLine("# recorded on the practice field").has_value());
}

struct BadLine {
  const char* line;
  const char* complaint;  // part of the message
};
ZYN_PRINT_PARAM_AS(BadLine, param.line)

class BadLines : public testing::TestWithParam<BadLine> {};

// A bad line must throw std::invalid_argument, and its message must contain the listed complaint.
TEST_P(BadLines, AreRefusedSayingWhatIsWrong) {
  try {
    zynsim::parseLine(GetParam().line);
    FAIL() << "accepted: " << GetParam().line;
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().complaint), std::string::npos) << e.what();
  }
}

// "12" is neither 3 nor 8 digits. 800 exceeds 7FF for an 11-bit ID, and 20000000 exceeds 1FFFFFFF
// for a 29-bit one. "##" with nothing after it lacks the flag digit, and R9 exceeds the remote
// limit of 8.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLines,
    testing::Values(BadLine{"1.000000 can0 123#00", "timestamp"},
                    BadLine{"(1.0000) can0 123#00", "6 or 9 digits"},
                    BadLine{"(1.00000x) can0 123#00", "not a number"},
                    BadLine{"(1.000000)", "interface"},
                    BadLine{"(1.000000) can0", "missing frame"},
                    BadLine{"(1.000000) can0 12#00", "3 (11-bit) or 8 (29-bit)"},
                    BadLine{"(1.000000) can0 800#00", "out of range"},
                    BadLine{"(1.000000) can0 20000000#00", "out of range"},
                    BadLine{"(1.000000) can0 12G#00", "not hex"},
                    BadLine{"(1.000000) can0 123#0", "half a byte"},
                    BadLine{"(1.000000) can0 123#0G", "not hex"},
                    BadLine{"(1.000000) can0 123#000102030405060708", "more than 8"},
                    BadLine{"(1.000000) can0 123##", "flag nibble"},
                    BadLine{"(1.000000) can0 123#R9", "remote frame length"},
                    BadLine{"(1.000000) can0 123 00", "without '#'"},
                    BadLine{"(1.000000) can0 123#00 extra", "unexpected text"}));

// 128 hex characters make 64 bytes, the most a CAN FD frame takes; two more characters make 65 and
// are refused.
TEST(CandumpLog, FdFramesCarrySixtyFourBytesButNoMore) {
  const std::string bytes64(128, 'A');
  const auto ok = zynsim::parseLine("(1.000000) can0 123##1" + bytes64);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->length, 64);
  EXPECT_THROW(zynsim::parseLine("(1.000000) can0 123##1" + bytes64 + "AA"), std::invalid_argument);
}

// The fixed seed of 7 makes the 2,000 frames the same on every run. Formatting the parsed frame
// must give back the very same line, so each frame has only one written form.
TEST(CandumpLog, WriterAndParserRoundTrip) {
  std::mt19937 random(7);
  for (int i = 0; i < 2'000; ++i) {
    LogFrame f;
    // The first term is whole milliseconds, the remainder below 4,000,000,000 times 1,000. The
    // second term adds a sub-millisecond part from 0 to 999.
    f.timestampMicros = random() % 4'000'000'000ull * 1'000 + random() % 1'000;
    f.extended = random() % 2 == 0;
    f.id = f.extended ? random() & 0x1FFFFFFF : random() & 0x7FF;
    f.interface = "can" + std::to_string(random() % 3);
    switch (random() % 3) {
      case 0: f.remote = true; f.length = random() % 9; break;
      case 1: f.fd = true; f.fdFlags = random() % 16; f.length = random() % 65; break;
      default: f.length = random() % 9;
    }
    if (!f.remote) {
      for (int b = 0; b < f.length; ++b) f.data[b] = static_cast<uint8_t>(random());
    }
    const std::string line = zynsim::formatFrame(f);
    const auto back = zynsim::parseLine(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(zynsim::formatFrame(*back), line);
    EXPECT_EQ(back->timestampMicros, f.timestampMicros) << line;
    EXPECT_EQ(back->remote, f.remote) << line;
    EXPECT_EQ(back->length, f.length) << line;
  }
}

TEST(CandumpLog, ABadLineRefusesTheWholeFileNamingFileAndLine) {
  std::istringstream log(
      "# a comment\n"
      "(1.000000) can0 123#00\n"
      "\n"
      "(1.020000) can0 123#0\n"
      "(1.040000) can0 123#01\n");
  try {
    zynsim::readLog(log, "practice.log");
    FAIL() << "a bad file was read";
  } catch (const zynsim::LogError& e) {
    EXPECT_STREQ(e.what(), "practice.log:4: data ends in half a byte: '0'");
  }
}

// Only the comment line is skipped, so two frames come back. The second one has an eight-digit ID
// with a "##" flag digit, and is read as extended and FD.
TEST(CandumpLog, ReadsAWholeGoodFile) {
  std::istringstream log("(1.000000) can0 123#00\n# note\n(1.020000) can0 0C0A0402##3AA\n");
  const auto frames = zynsim::readLog(log, "good.log");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].id, 0x0C0A0402u);
  EXPECT_TRUE(frames[1].fd);
}

}  // namespace
}  // namespace zyntest
