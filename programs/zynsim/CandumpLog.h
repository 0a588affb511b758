// CandumpLog.h - CAN traffic in the log format of can-utils' candump -l.
//
// One frame a line:
//
//   (SECONDS.FRACTION) INTERFACE ID#DATA
//
//   (1.020000) can0 201#0A0B           classic frame, 11-bit ID (3 hex digits)
//   (1.020000) can0 0C0A0402#11223344  29-bit ID (8 hex digits)
//   (1.040000) can0 123##1DEADBEEF     CAN FD frame: "##", one flag nibble, data
//   (1.060000) can0 123#R              remote frame; "123#R4" asks for 4 bytes
//
// The writer prints a 6-digit fraction and uppercase hex. The parser also
// takes 9-digit (nanosecond) fractions, '.' between data bytes, any FD flag
// nibble, blank lines and comment lines starting with '#'.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zynsim {

struct LogFrame {
  uint64_t timestampMicros = 0;
  std::string interface = "can0";
  uint32_t id = 0;         // without flag bits
  bool extended = false;   // 29-bit ID
  bool remote = false;
  bool fd = false;
  uint8_t fdFlags = 0;     // the flag nibble of an FD frame
  uint8_t length = 0;      // data bytes (for a remote frame: the length asked for)
  uint8_t data[64] = {};
};

// "(1.020000) can0 201#0A0B"
std::string formatFrame(const LogFrame& frame);

// Parses one line; nullopt for a blank or comment line. Throws
// std::invalid_argument saying what is wrong.
std::optional<LogFrame> parseLine(std::string_view line);

// A log that could not be read: names the file, the line and the fault.
class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a whole log; a single bad line fails the whole file (LogError), so
// nothing of a bad file is ever applied.
std::vector<LogFrame> readLog(const std::string& path);
std::vector<LogFrame> readLog(std::istream& in, const std::string& name);

}  // namespace zynsim
