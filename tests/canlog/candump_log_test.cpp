// The candump log format: its printer, its parser and its reader of whole
// logs. (The translation between the HAL's frames and log frames is checked
// over every flag and length in tests/programs/bus_log_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CandumpLog.h"
#include "PrintAs.h"
#include "TextStream.h"

namespace zyntest {
namespace {

using candump::LogFrame;

LogFrame frame(uint64_t micros, uint32_t id, bool extended, std::vector<uint8_t> data) {
  LogFrame f;
  f.timestampMicros = micros;
  f.id = id;
  f.extended = extended;
  f.length = static_cast<uint8_t>(data.size());
  if (!data.empty()) std::memcpy(f.data, data.data(), data.size());
  return f;
}
// Each modifier takes the frame by value and returns the changed copy, so the modifiers nest. For
// example, `dlc(remote(frame(...), 8), 0xE)` is an 8-byte remote frame with DLC suffix E.
LogFrame fd(LogFrame f, uint8_t flags) {
  f.fd = true;
  f.fdFlags = flags;
  return f;
}
// Only sets the length and leaves `data` untouched, because a remote frame carries a length but no
// payload.
LogFrame remote(LogFrame f, uint8_t length) {
  f.remote = true;
  f.length = length;
  return f;
}
LogFrame error(LogFrame f) {
  f.error = true;
  return f;
}
// Sets `length` without filling `data`. This gives lengths, such as 65 on CAN FD, that no real
// payload vector is meant to produce.
LogFrame bytes(LogFrame f, uint8_t length) {
  f.length = length;
  return f;
}
LogFrame dlc(LogFrame f, uint8_t value) {
  // Builds a classic data frame. `length` comes from the size of `data`, so `frame(0, 0x123,
  // false, std::vector<uint8_t>(9))` gives a 9-byte frame the writer must refuse. The copy is
  // skipped for an empty vector because its `data()` may be null, and `memcpy` from a null pointer
  // is undefined even for zero bytes.
  f.dlc = value;
  return f;
}
LogFrame marked(LogFrame f, char direction) {
  f.direction = direction;
  return f;
}

// One printer case: the exact candump line expected and the frame that should print as it. The
// line also names the case through `ZYN_PRINT_PARAM_AS`.
struct WriteCase {
  const char* line;
  LogFrame frame;
};
ZYN_PRINT_PARAM_AS(WriteCase, param.line)

class WriteFrames : public testing::TestWithParam<WriteCase> {};

// The comparison is textual and exact, so spacing, digit counts and hex case are all fixed by the
// expected line.
TEST_P(WriteFrames, AsCandumpLines) {
  EXPECT_EQ(candump::formatFrame(GetParam().frame), GetParam().line);
}

// Checks line to frame to line, not frame equality. This passes whenever the parser keeps
// everything the printer shows.
TEST_P(WriteFrames, ThatReadBackAsTheSameFrame) {
  const auto back = candump::parseLine(GetParam().line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(candump::formatFrame(*back), GetParam().line);
}

// The frames never set an interface, yet every line shows can0. The timestamp prints as seconds
// with six fraction digits, so 1'020'000 µs becomes (1.020000). IDs print as 3 hex digits for
// 11-bit and 8 for 29-bit, so 0x12 becomes 00000012. For FD, "##" is followed by one flags digit.
// "#R" has an optional length. The `_X` DLC suffix follows 8 data bytes. An error frame's ID gains
// the 0x20000000 bit (0x4 becomes 20000004), and a direction follows after a space.
INSTANTIATE_TEST_SUITE_P(
    Lines, WriteFrames,
    testing::Values(
        WriteCase{"(1.020000) can0 201#0A0B", frame(1'020'000, 0x201, false, {0x0A, 0x0B})},
        WriteCase{"(0.000007) can0 0C0A0402#DEADBEEF",
                  frame(7, 0x0C0A0402, true, {0xDE, 0xAD, 0xBE, 0xEF})},
        WriteCase{"(12.000000) can0 7FF#", frame(12'000'000, 0x7FF, false, {})},
        WriteCase{"(1.000000) can0 00000012#01", frame(1'000'000, 0x12, true, {0x01})},
        WriteCase{"(1.000000) can0 123##1000102", fd(frame(1'000'000, 0x123, false, {0, 1, 2}), 1)},
        WriteCase{"(1.000000) can0 123##3000102", fd(frame(1'000'000, 0x123, false, {0, 1, 2}), 3)},
        WriteCase{"(1.000000) can0 123##F", fd(frame(1'000'000, 0x123, false, {}), 0xF)},
        WriteCase{"(1.000000) can0 123#R", remote(frame(1'000'000, 0x123, false, {}), 0)},
        WriteCase{"(1.000000) can0 123#R4", remote(frame(1'000'000, 0x123, false, {}), 4)},
        WriteCase{"(1.000000) can0 123#R8_E",
                  dlc(remote(frame(1'000'000, 0x123, false, {}), 8), 0xE)},
        WriteCase{
            "(1.000000) can0 123#1122334455667788_9",
            dlc(frame(1'000'000, 0x123, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
                9)},
        WriteCase{"(1.000000) can0 20000004#0004000000000000",
                  error(frame(1'000'000, 0x4, true, {0, 4, 0, 0, 0, 0, 0, 0}))},
        WriteCase{"(1.020000) can0 201#0A0B T",
                  marked(frame(1'020'000, 0x201, false, {0x0A, 0x0B}), 'T')},
        WriteCase{"(1.000000) can0 123##1000102 R",
                  marked(fd(frame(1'000'000, 0x123, false, {0, 1, 2}), 1), 'R')},
        WriteCase{"(1.000000) can0 123#R4 T",
                  marked(remote(frame(1'000'000, 0x123, false, {}), 4), 'T')}));

// A frame that the printer must refuse, with a label naming what makes it unwritable.
struct Unwritable {
  const char* what;
  LogFrame frame;
};
ZYN_PRINT_PARAM_AS(Unwritable, param.what)

class UnwritableFrames : public testing::TestWithParam<Unwritable> {};

// `expressible` and `formatFrame` must agree: a frame reported as inexpressible is also one
// `formatFrame` throws on, rather than producing a line the parser would reject.
TEST_P(UnwritableFrames, AreRefusedInsteadOfWrittenAsALineNoReaderTakes) {
  EXPECT_FALSE(candump::expressible(GetParam().frame));
  EXPECT_THROW(candump::formatFrame(GetParam().frame), std::invalid_argument);
}

// The limits shown here are these. A remote frame takes at most 8 bytes. The direction is only R
// or T. Remote frames cannot be FD. Classic frames take at most 8 bytes and FD frames at most 64.
// An 11-bit ID goes up to 0x7FF. The DLC suffix is 9 to F, on exactly 8 bytes of a classic frame.
// The FD flags fit one hex digit (0 to F). An error frame must be 29-bit.
INSTANTIATE_TEST_SUITE_P(
    Frames, UnwritableFrames,
    testing::Values(
        Unwritable{"remote, 9 bytes", remote(frame(0, 0x123, false, {}), 9)},
        Unwritable{"a direction other than R or T", marked(frame(0, 0x123, false, {}), 'X')},
        Unwritable{"remote CAN FD", fd(remote(frame(0, 0x123, false, {}), 1), 0)},
        Unwritable{"classic, 9 bytes", frame(0, 0x123, false, std::vector<uint8_t>(9))},
        Unwritable{"CAN FD, 65 bytes", bytes(fd(frame(0, 0x123, false, {}), 0), 65)},
        Unwritable{"11-bit ID 800", frame(0, 0x800, false, {})},
        Unwritable{"DLC suffix on 7 bytes",
                   dlc(frame(0, 0x123, false, std::vector<uint8_t>(7)), 9)},
        Unwritable{"DLC suffix 8", dlc(frame(0, 0x123, false, std::vector<uint8_t>(8)), 8)},
        Unwritable{"DLC suffix on CAN FD",
                   dlc(fd(frame(0, 0x123, false, std::vector<uint8_t>(8)), 0), 9)},
        Unwritable{"flags digit 16", fd(frame(0, 0x123, false, {}), 16)},
        Unwritable{"11-bit error frame", error(frame(0, 0x4, false, {}))}));

// Expected fields of one parsed line. `error` and `dlc` have defaults, so most cases in the brace
// lists below can stop after `data`.
struct ParseCase {
  const char* line;
  uint64_t micros;
  uint32_t id;
  bool extended;
  bool remote;
  bool fd;
  uint8_t fdFlags;
  std::vector<uint8_t> data;  // for a remote frame: `length` zero bytes
  bool error = false;
  uint8_t dlc = 0;
};
ZYN_PRINT_PARAM_AS(ParseCase, param.line)

class ParseLines : public testing::TestWithParam<ParseCase> {};

// Every flag and the length are compared. The payload is compared only for non-remote frames,
// since a remote frame's bytes are not part of the line.
TEST_P(ParseLines, TakeRealLogs) {
  const ParseCase c = GetParam();
  const auto parsed = candump::parseLine(c.line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->timestampMicros, c.micros);
  EXPECT_EQ(parsed->id, c.id);
  EXPECT_EQ(parsed->extended, c.extended);
  EXPECT_EQ(parsed->remote, c.remote);
  EXPECT_EQ(parsed->fd, c.fd);
  EXPECT_EQ(parsed->fdFlags, c.fdFlags);
  EXPECT_EQ(parsed->error, c.error);
  EXPECT_EQ(parsed->dlc, c.dlc);
  ASSERT_EQ(parsed->length, c.data.size());
  if (!c.remote) {
    EXPECT_EQ(std::vector<uint8_t>(parsed->data, parsed->data + parsed->length), c.data);
  }
}

// The eight data bytes used by the DLC-suffix cases, which need exactly 8 bytes.
const std::vector<uint8_t> k8 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A nine-digit fraction is truncated to microseconds: 1.123456789 gives 1'123'456 µs, so the
// trailing 789 is dropped, not rounded. Also accepted are any interface name, lowercase r, dots
// between bytes, lowercase hex, leading and trailing spaces or tabs, a trailing carriage return
// and a trailing T or R. The last case, with whole seconds 18446744073708, is the largest
// accepted; 18446744073709 is refused among the bad lines below.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLines,
    testing::Values(
        ParseCase{"(1436509052.249713) can0 123#DEADBEEF",
                  1436509052249713,
                  0x123,
                  false,
                  false,
                  false,
                  0,
                  {0xDE, 0xAD, 0xBE, 0xEF}},
        ParseCase{"(1.123456789) vcan1 1F334455#11",
                  1'123'456,
                  0x1F334455,
                  true,
                  false,
                  false,
                  0,
                  {0x11}},
        ParseCase{"(0.000100) can0 123#R", 100, 0x123, false, true, false, 0, {}},
        ParseCase{"(0.000100) can0 123#R3", 100, 0x123, false, true, false, 0, {0, 0, 0}},
        ParseCase{"(0.000100) can0 123#r0", 100, 0x123, false, true, false, 0, {}},
        ParseCase{"(0.000100) can0 123#R8_E", 100, 0x123, false, true, false, 0,
                  std::vector<uint8_t>(8), false, 0xE},
        ParseCase{"(0.000100) can0 123#de.ad.BE.ef",
                  100,
                  0x123,
                  false,
                  false,
                  false,
                  0,
                  {0xDE, 0xAD, 0xBE, 0xEF}},
        ParseCase{
            "(0.000100) can0 123##5001122", 100, 0x123, false, false, true, 5, {0x00, 0x11, 0x22}},
        ParseCase{
            "(0.000100) can0 123##3001122", 100, 0x123, false, false, true, 3, {0x00, 0x11, 0x22}},
        ParseCase{"(0.000100) can0 123##E", 100, 0x123, false, false, true, 0xE, {}},
        ParseCase{"(0.000100) can0 123#1122334455667788_E", 100, 0x123, false, false, false, 0, k8,
                  false, 0xE},
        ParseCase{"(0.000100) can0 123#11.22.33.44.55.66.77.88_f", 100, 0x123, false, false, false,
                  0, k8, false, 0xF},
        ParseCase{"(0.000100) can0 20000004#0004000000000000",
                  100,
                  0x4,
                  true,
                  false,
                  false,
                  0,
                  {0, 4, 0, 0, 0, 0, 0, 0},
                  true},
        ParseCase{"(0.000100) any 20000080#", 100, 0x80, true, false, false, 0, {}, true},
        ParseCase{"  (2.000000)\tcan0   7FF#00  ", 2'000'000, 0x7FF, false, false, false, 0, {0}},
        ParseCase{"(2.000000) can0 7FF#00\r", 2'000'000, 0x7FF, false, false, false, 0, {0}},
        ParseCase{"(2.000000) can0 7FF#01 T", 2'000'000, 0x7FF, false, false, false, 0, {1}},
        ParseCase{"(2.000000) can0 7FF#01 R", 2'000'000, 0x7FF, false, false, false, 0, {1}},
        ParseCase{"(18446744073708.999999) can0 7FF#",
                  18'446'744'073'708'999'999ull,
                  0x7FF,
                  false,
                  false,
                  false,
                  0,
                  {}}));

// Blank, whitespace-only and '#' comment lines give an empty optional rather than an exception.
// This is how whole-log reading skips them.
TEST(ParseLines, SkipBlankAndCommentLines) {
  EXPECT_FALSE(candump::parseLine("").has_value());
  EXPECT_FALSE(candump::parseLine("   ").has_value());
  EXPECT_FALSE(candump::parseLine("# recorded on the practice field").has_value());
}

// `complaint` is a fragment searched for in the exception message, not the whole message.
struct BadLine {
  const char* line;
  const char* complaint;  // part of the message
};
ZYN_PRINT_PARAM_AS(BadLine, param.line)

class BadLines : public testing::TestWithParam<BadLine> {};

// Only `std::invalid_argument` is caught. Any other exception escapes the test body and gtest
// reports it as a failure, the same as an accepted line reaching `FAIL()`.
TEST_P(BadLines, AreRefusedSayingWhatIsWrong) {
  try {
    candump::parseLine(GetParam().line);
    FAIL() << "accepted: " << GetParam().line;
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().complaint), std::string::npos) << e.what();
  }
}

// The fraction needs exactly 6 or 9 digits. A leading '-' gets its own message, while '+' is just
// not a number. An ID needs 3 or 8 hex digits. Values above the 29-bit range, including 40000000
// and E0000001, are out of range. "123##" lacks its flags digit. A DLC suffix needs 8 bytes and a
// digit 9 to F. On FD, '_' is simply not hex.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLines,
    testing::Values(BadLine{"1.000000 can0 123#00", "timestamp"},
                    BadLine{"(1.0000) can0 123#00", "6 or 9 digits, has 4"},
                    BadLine{"(1.00000) can0 123#00", "6 or 9 digits, has 5"},
                    BadLine{"(1.0000000) can0 123#00", "6 or 9 digits, has 7"},
                    BadLine{"(1.00000000) can0 123#00", "6 or 9 digits, has 8"},
                    BadLine{"(1.0000000000) can0 123#00", "6 or 9 digits, has 10"},
                    BadLine{"(1.) can0 123#00", "6 or 9 digits, has 0"},
                    BadLine{"(1.00000x) can0 123#00", "not a number"},
                    BadLine{"(-1.000000) can0 123#00",
                            "timestamps cannot be negative: '(-1.000000)'"},
                    BadLine{"(-0.000001) can0 123#00", "cannot be negative"},
                    BadLine{"(+1.000000) can0 123#00", "not a number"},
                    BadLine{"(18446744073709.000000) can0 123#00", "too large"},
                    BadLine{"(99999999999999999999.000000) can0 123#00", "too large"},
                    BadLine{"(1.000000)", "interface"}, BadLine{"(1.000000) can0", "missing frame"},
                    BadLine{"(1.000000) can0 12#00", "3 (11-bit) or 8 (29-bit)"},
                    BadLine{"(1.000000) can0 800#00", "out of range"},
                    BadLine{"(1.000000) can0 40000000#00", "out of range"},
                    BadLine{"(1.000000) can0 E0000001#00", "out of range"},
                    BadLine{"(1.000000) can0 12G#00", "not hex"},
                    BadLine{"(1.000000) can0 123#0", "half a byte"},
                    BadLine{"(1.000000) can0 123#0G", "not hex"},
                    BadLine{"(1.000000) can0 123#000102030405060708", "more than 8"},
                    BadLine{"(1.000000) can0 123##", "flags digit"},
                    BadLine{"(1.000000) can0 123#R9", "remote frame length"},
                    BadLine{"(1.000000) can0 123 00", "without '#'"},
                    BadLine{"(1.000000) can0 123#00 extra", "unexpected text"},
                    BadLine{"(1.000000) can0 123#00 T extra", "unexpected text"},
                    BadLine{"(1.000000) can0 123#00 R T", "unexpected text"},
                    BadLine{"(1.000000) can0 123#1122_E", "needs 8 data bytes"},
                    BadLine{"(1.000000) can0 123#R_E", "needs 8 data bytes"},
                    BadLine{"(1.000000) can0 123#1122334455667788_8", "_9 to _F"},
                    BadLine{"(1.000000) can0 123#1122334455667788_", "_9 to _F"},
                    BadLine{"(1.000000) can0 123#1122334455667788_EE", "_9 to _F"},
                    BadLine{"(1.000000) can0 123##0112233_E", "not hex"},
                    BadLine{"(1.000000) can0 20000004##000", "error frame cannot be CAN FD"},
                    BadLine{"(1.000000) can0 20000004#R", "error frame cannot be a remote frame"}));

// 128 hex characters after the flags digit '1' make 64 bytes, which is accepted. Two more
// characters make 65, which is refused.
TEST(CandumpLog, FdFramesCarrySixtyFourBytesButNoMore) {
  const std::string bytes64(128, 'A');
  const auto ok = candump::parseLine("(1.000000) can0 123##1" + bytes64);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->length, 64);
  EXPECT_THROW(candump::parseLine("(1.000000) can0 123##1" + bytes64 + "AA"),
               std::invalid_argument);
}

// The fixed seed 7 makes the 2000 random frames the same on every run. The timestamp is `(r % 4e9)
// * 1000 + r % 1000` µs, at most 3'999'999'999'999. The four cases give remote, FD, error (only on
// 29-bit IDs, since 11-bit error frames are unwritable) and plain frames.
TEST(CandumpLog, WriterAndParserRoundTrip) {
  std::mt19937 random(7);
  for (int i = 0; i < 2'000; ++i) {
    LogFrame f;
    f.timestampMicros = random() % 4'000'000'000ull * 1'000 + random() % 1'000;
    f.extended = random() % 2 == 0;
    f.id = f.extended ? random() & 0x1FFFFFFF : random() & 0x7FF;
    f.interface = "can" + std::to_string(random() % 3);
    switch (random() % 4) {
      case 0:
        f.remote = true;
        f.length = random() % 9;
        break;
      case 1:
        f.fd = true;
        f.fdFlags = random() % 16;
        f.length = random() % 65;
        break;
      case 2:
        f.error = f.extended;
        f.length = random() % 9;
        break;
      default: f.length = random() % 9;
    }
    // A DLC suffix (9 to 15) is added only to non-FD frames of exactly 8 bytes, remote and error
    // frames included, matching what the printer accepts.
    if (!f.fd && f.length == 8 && random() % 2 == 0) f.dlc = 9 + random() % 7;
    // Remote frames keep zero data, because their payload is never written.
    if (!f.remote) {
      for (int b = 0; b < f.length; ++b) f.data[b] = static_cast<uint8_t>(random());
    }
    // Printing each frame and printing its parsed copy must give the same line, which also covers
    // the random can0 to can2 interface. The other fields are checked one by one so a mismatch
    // names the field.
    const std::string line = candump::formatFrame(f);
    const auto back = candump::parseLine(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(candump::formatFrame(*back), line);
    EXPECT_EQ(back->timestampMicros, f.timestampMicros) << line;
    EXPECT_EQ(back->remote, f.remote) << line;
    EXPECT_EQ(back->error, f.error) << line;
    EXPECT_EQ(back->dlc, f.dlc) << line;
    EXPECT_EQ(back->length, f.length) << line;
  }
}

// --- whole logs

// A log held in memory, read as a file.
std::vector<LogFrame> readText(const std::string& text, const std::string& name = "test.log") {
  // `OpenText` is given a local copy that stays in scope until the stream is closed. Each frame is
  // moved into the result in file order.
  std::vector<LogFrame> frames;
  std::string copy = text;
  std::FILE* in = zyntest::OpenText(copy);
  if (in == nullptr) throw std::runtime_error("cannot open the text as a stream");
  // The stream is closed on the failure path before rethrowing, and again on success, so neither
  // path leaves the handle open.
  try {
    candump::readLog(in, name, [&](LogFrame&& f) { frames.push_back(std::move(f)); });
  } catch (...) {
    std::fclose(in);
    throw;
  }
  std::fclose(in);
  return frames;
}

// Returns the `LogError` message, or "(accepted)" if the whole text reads. Exceptions of other
// types still propagate.
std::string refusal(const std::string& text) {
  try {
    readText(text, "practice.log");
  } catch (const candump::LogError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(CandumpLog, ABadLineRefusesTheWholeFileNamingFileAndLine) {
  EXPECT_EQ(refusal("# a comment\n"
                    "(1.000000) can0 123#00\n"
                    "\n"
                    "(1.020000) can0 123#0\n"
                    "(1.040000) can0 123#01\n"),
            "practice.log:4: data ends in half a byte: '0'");
}

// Run with and without the final newline. The last line is read either way, and the '#' note in
// between yields no frame.
TEST(CandumpLog, ReadsAWholeGoodFileWithOrWithoutAFinalNewline) {
  for (const char* end : {"\n", ""}) {
    const auto frames = readText(std::string("(1.000000) can0 123#00\n# note\n"
                                             "(1.020000) can0 0C0A0402##3AA") +
                                 end);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].id, 0x0C0A0402u);
    EXPECT_TRUE(frames[1].fd);
    EXPECT_EQ(frames[1].fdFlags, 3);
  }
}

// The three-byte UTF-8 byte order mark is dropped only at the very start of the file.
TEST(CandumpLog, AByteOrderMarkBeforeTheFirstLineIsSkipped) {
  const auto frames = readText("\xEF\xBB\xBF(1.000000) can0 123#00\n(1.020000) can0 123#01\n");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timestampMicros, 1'000'000u);
}

// On a later line the same bytes stay part of the timestamp token, so the error shows them escaped
// as \xEF\xBB\xBF.
TEST(CandumpLog, AByteOrderMarkAnywhereElseIsShownEscaped) {
  EXPECT_EQ(refusal("(1.000000) can0 123#00\n\xEF\xBB\xBF(1.020000) can0 123#01\n"),
            "practice.log:2: expected a timestamp like (1.020000), found "
            "'\\xEF\\xBB\\xBF(1.020000)'");
}

// "# " plus `kMaxLineLength - 2` x's is a comment exactly at the cap, and it is still read. One
// more x exceeds the cap. `rfind(..., 0) == 0` checks the message prefix, and the size bound shows
// the excerpt is cut short.
TEST(CandumpLog, ALineLongerThanTheCapIsRefusedWithAShortExcerpt) {
  const std::string longest = "# " + std::string(candump::kMaxLineLength - 2, 'x');
  EXPECT_TRUE(readText(longest + "\n(1.000000) can0 123#00\n").size() == 1u);

  const std::string message = refusal("(1.000000) can0 123#00\n" + longest + "x\n");
  EXPECT_EQ(message.rfind("practice.log:2: line longer than 4096 bytes: '# xxxx", 0), 0u)
      << message;
  EXPECT_LT(message.size(), 120u) << message;
}

// Stepping by 37, which is odd, covers all 256 byte values, about 12 times over in 3000 bytes. The
// 6000 NUL bytes form one line past the cap with no newline. Either way the message stays short
// and printable ASCII only.
TEST(CandumpLog, ABinaryFileShowsNoRawBytes) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 37 % 256);
  for (const std::string& text : {binary, std::string(6000, '\0')}) {
    const std::string message = refusal(text);
    EXPECT_LT(message.size(), 250u) << message;
    for (char c : message) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "raw byte " << int(static_cast<unsigned char>(c));
    }
  }
}

// An `invalid_argument` thrown by the callback comes back as a `LogError` carrying the file name
// and the line being handled.
TEST(CandumpLog, WhatTheReaderRefusesOfAFrameGetsFileAndLine) {
  std::string copy = "(1.000000) can0 123#00\n(1.020000) any 123#01\n";
  std::FILE* in = zyntest::OpenText(copy);
  ASSERT_NE(in, nullptr);
  try {
    candump::readLog(in, "merged.log", [](LogFrame&& f) {
      if (f.interface == "any") throw std::invalid_argument("no bus for 'any'");
    });
    ADD_FAILURE() << "accepted";
  } catch (const candump::LogError& e) {
    EXPECT_STREQ(e.what(), "merged.log:2: no bus for 'any'");
  }
  std::fclose(in);
}

// The path overload reports an open failure with the system's error text, and refuses a directory
// by name. The temp directory serves as one that exists.
TEST(CandumpLog, FilesThatCannotBeReadSayWhy) {
  const std::string missing = "/nonexistent-folder/robot.log";
  try {
    candump::readLog(missing);
    ADD_FAILURE() << "read " << missing;
  } catch (const candump::LogError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + missing + ": No such file or directory");
  }
  const std::string folder = std::filesystem::temp_directory_path().string();
  try {
    candump::readLog(folder);
    ADD_FAILURE() << "read " << folder;
  } catch (const candump::LogError& e) {
    EXPECT_EQ(std::string(e.what()), folder + " is a directory, not a log");
  }
}

// `Excerpt(text, 8)` keeps at most 8 source bytes and appends "..." when more follow. It escapes
// unprintable bytes as uppercase \xHH and doubles backslashes. In "tab\there!", the bytes t, a, b,
// tab, h, e, r, e fill the 8, so '!' becomes "..." even though the escaping lengthens the output.
struct ExcerptCase {
  std::string text;
  const char* shown;
};
ZYN_PRINT_PARAM_AS(ExcerptCase, param.shown)

class Excerpts : public testing::TestWithParam<ExcerptCase> {};

TEST_P(Excerpts, AreShortAndEscaped) {
  EXPECT_EQ(candump::Excerpt(GetParam().text, 8), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Excerpts,
    testing::Values(ExcerptCase{"can0", "can0"}, ExcerptCase{"12345678", "12345678"},
                    ExcerptCase{"123456789", "12345678..."},
                    ExcerptCase{std::string("a\0b", 3), "a\\x00b"},
                    ExcerptCase{"tab\there!", "tab\\x09here..."}, ExcerptCase{"a\\b", "a\\\\b"},
                    ExcerptCase{"\xEF\xBB\xBF", "\\xEF\\xBB\\xBF"}, ExcerptCase{"", ""}));

}  // namespace
}  // namespace zyntest
