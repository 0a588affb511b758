// CandumpLog.h - the log format of can-utils' candump -l: one parser and one
// printer of a line, a reader of whole logs, and the translation between a
// frame as the HAL carries it and a log frame.
//
// Everything in this project that reads or writes such a log uses this and
// nothing else: zynsim prints the simulated bus's traffic with formatFrame
// and reads the logs it replays with readLog; the driver's bus trace
// (ZYNLIBWPI_CANLOG) writes its lines with formatFrame. One frame a line:
//
//   (SECONDS.FRACTION) INTERFACE FRAME [DIRECTION]
//
//   (1.020000) can0 201#0A0B                   classic frame, 11-bit ID (3 hex digits)
//   (1.020000) can0 0C0A0402#11223344          29-bit ID (8 hex digits)
//   (1.020000) can0 123#1122334455667788_E     8 bytes sent with a DLC of 14 (9 to F)
//   (1.040000) can0 123##1DEADBEEF             CAN FD: "##", one flags digit, data
//   (1.060000) can0 123#R                      remote frame; "123#R4" asks for 4 bytes
//   (1.080000) can0 20000004#0004000000000000  error frame (ID with bit 29 set)
//   (1.100000) can0 201#0A0B R                 newer candump: direction mark R or T
//
// The printer writes a 6-digit fraction and uppercase hex; every line it
// writes reads back as the same frame. The parser also takes 9-digit
// (nanosecond) fractions, lowercase hex, '.' between data bytes, blank lines
// and comment lines starting with '#'. Text quoted from a log in an error
// message is cut short and escaped (Excerpt), so that a binary file shows
// no raw bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace candump {

// The flags digit of a CAN FD frame ("123##1..."): the flags of Linux's
// canfd_frame.
inline constexpr uint8_t kFdFlagBitRateSwitch = 0x1;  // BRS
inline constexpr uint8_t kFdFlagErrorState = 0x2;     // ESI: the sender is error-passive
inline constexpr uint8_t kFdFlagFdFormat = 0x4;       // FDF: marks a CAN FD frame

// An 8-digit ID with this bit is an error frame (Linux's CAN_ERR_FLAG); its
// other bits say which errors.
inline constexpr uint32_t kErrorFrameFlag = 0x20000000;

// The longest line a log may have, in bytes. A real line is at most about
// 300 (a 64-byte CAN FD frame with '.' between the bytes).
inline constexpr size_t kMaxLineLength = 4096;

struct LogFrame {
  uint64_t timestampMicros = 0;
  std::string interface = "can0";
  uint32_t id = 0;        // without flag bits; for an error frame, its error bits
  bool extended = false;  // 29-bit ID (8 hex digits)
  bool remote = false;
  bool fd = false;
  bool error = false;   // an error frame
  uint8_t fdFlags = 0;  // the flags digit of a CAN FD frame
  uint8_t length = 0;   // data bytes (for a remote frame: the length asked for)
  uint8_t dlc = 0;      // a DLC of 9 to 15 given for 8 bytes ("_9" to "_F"), else 0
  char direction = 0;   // 'R' received or 'T' sent (newer candump's mark), 0 for none
  uint8_t data[64] = {};
};

// Whether the format can express the frame: a classic or remote frame of 0
// to 8 bytes, a CAN FD frame of 0 to 64, a DLC suffix only on 8 classic
// bytes, an ID that fits its form, no direction or 'R' or 'T'.
bool expressible(const LogFrame& frame);

// "(1.020000) can0 201#0A0B", or "(1.020000) can0 201#0A0B T" with a
// direction. Throws std::invalid_argument for a frame that is not
// expressible.
std::string formatFrame(const LogFrame& frame);

// Parses one line; nullopt for a blank or comment line. Throws
// std::invalid_argument saying what is wrong.
std::optional<LogFrame> parseLine(std::string_view line);

// --- between the HAL's encoding of a frame (CanFrameRules.h) and a log frame
//
//   HAL frame                                       log line
//   0x80000201, 2 bytes                             can0 201#0A0B
//   0x00000201, 2 bytes                             can0 00000201#0A0B
//   0xC0000123, length 4                            can0 123#R4
//   0x80000184, 12 bytes, FD + bit-rate switch      can0 184##1...
//   0x80000184, 12 bytes, FD                        can0 184##0...

// The log frame of a frame on bus `bus` (interface "canN") as the HAL
// carries it: its message ID with flag bits, HalFrame flags, length and
// data. nullopt for a frame that no bus can carry (canframe::BusCanCarry),
// such as a remote frame of more than 8 bytes: no log line stands for it.
std::optional<LogFrame> FromHal(uint64_t timestampMicros, int32_t bus, uint32_t messageId,
                                int32_t flags, uint8_t length, const uint8_t* data);

// The message ID and HalFrame flags of a logged frame, as the HAL carries
// them.
uint32_t MessageIdOf(const LogFrame& frame);
int32_t FlagsOf(const LogFrame& frame);

// A log that could not be read: names the file, the line and the fault, or
// the file and why it could not be read.
class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads every line of `in`, named `name` in messages, and hands each frame
// to `take`. A UTF-8 byte-order mark before the first line is skipped. A bad
// line, a line longer than kMaxLineLength, or `take` throwing
// std::invalid_argument ends the read with LogError "NAME:LINE: reason"; a
// read error with LogError "cannot read NAME: reason".
void readLog(std::FILE* in, const std::string& name, const std::function<void(LogFrame&&)>& take);

// A log open for reading, and its name for messages.
struct LogFile {
  struct Closer {
    void operator()(std::FILE* file) const;  // leaves standard input open
  };
  std::unique_ptr<std::FILE, Closer> file;
  std::string name;
};

// Opens `path`; "-" is standard input. A file that cannot be opened, or a
// directory, fails with LogError saying why.
LogFile openLog(const std::string& path);

// Opens `path` and reads it as above.
void readLog(const std::string& path, const std::function<void(LogFrame&&)>& take);

// Every frame of the log at `path`.
std::vector<LogFrame> readLog(const std::string& path);

// At most `limit` bytes of `text` for a message, with anything but printable
// ASCII escaped as \xNN (and \ as \\), and "..." when cut:
//   Excerpt("ab\x01") == "ab\\x01"
std::string Excerpt(std::string_view text, size_t limit = 40);

}  // namespace candump
