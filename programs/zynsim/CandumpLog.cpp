/*
 * Reads and writes candump's text log lines. parseLine trims a line, skips blank and '#' lines,
 * then takes blank-separated tokens in order: timestamp, interface, frame, and an optional T or R;
 * parseFrame splits the frame at '#' into ID and body and picks CAN FD, remote or classic data by
 * what follows. Every malformed piece throws std::invalid_argument through bad, which readLog
 * catches and rethrows as LogError prefixed with the source name and line number. formatFrame
 * writes the same form back with six-digit microseconds and upper-case hex.
 */
#include "CandumpLog.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <istream>

namespace zynsim {
namespace {

// Digits indexed by nibble value, used by formatFrame.
constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Every parse error is one exception type, so readLog can catch it in one place and add the line's
// position.
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// A trailing '\r' is stripped, so CRLF logs read like LF ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits off the next token separated by blanks.
std::string_view nextToken(std::string_view& s) {
  // Trimming first skips any run of blanks between tokens; an exhausted input yields an empty
  // token, which callers treat as missing.
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  const std::string_view token = s.substr(0, end);
  s.remove_prefix(end);
  return token;
}

uint64_t parseTimestamp(std::string_view token) {
  if (token.size() < 4 || token.front() != '(' || token.back() != ')') {
    bad("expected a timestamp like (1.020000), found '" + std::string(token) + "'");
  }
  token = token.substr(1, token.size() - 2);
  const size_t dot = token.find('.');
  // Rejects "(.5)" with no whole seconds.
  if (dot == std::string_view::npos || dot == 0) bad("timestamp without seconds.fraction");
  const std::string_view whole = token.substr(0, dot);
  const std::string_view fraction = token.substr(dot + 1);
  // Six digits are microseconds, nine nanoseconds: "(1.020000)" gives 1'020'000 µs.
  if (fraction.size() != 6 && fraction.size() != 9) {
    bad("timestamp fraction must have 6 or 9 digits, has " + std::to_string(fraction.size()));
  }
  uint64_t seconds = 0;
  uint64_t part = 0;
  const auto s = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  const auto f = std::from_chars(fraction.data(), fraction.data() + fraction.size(), part);
  // Checking that each parse consumed its whole field rejects trailing text such as "1x";
  // from_chars also refuses a sign.
  if (s.ec != std::errc() || s.ptr != whole.data() + whole.size() || f.ec != std::errc() ||
      f.ptr != fraction.data() + fraction.size()) {
    bad("timestamp is not a number: '" + std::string(token) + "'");
  }
  // Truncates: 123456789 ns becomes 123456 µs.
  if (fraction.size() == 9) part /= 1000;  // nanoseconds to microseconds
  // This bound leaves room to add a fraction below 1'000'000 without overflow.
  if (seconds > UINT64_MAX / 1'000'000 - 1) bad("timestamp too large");
  return seconds * 1'000'000 + part;
}

void parseData(std::string_view text, LogFrame& frame, size_t maxLength) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    // Dots may appear anywhere between bytes, so "0A.0B" reads as two bytes.
    if (text[i] == '.') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) bad("data ends in half a byte: '" + std::string(text) + "'");
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) bad("data is not hex: '" + std::string(text) + "'");
    // Checked before the write, so no byte goes past maxLength: 8 for classic data, 64 for CAN FD.
    if (count == maxLength) {
      bad("more than " + std::to_string(maxLength) + " data bytes");
    }
    frame.data[count++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  frame.length = static_cast<uint8_t>(count);
}

void parseFrame(std::string_view token, LogFrame& frame) {
  const size_t hash = token.find('#');
  if (hash == std::string_view::npos) bad("frame without '#': '" + std::string(token) + "'");
  const std::string_view idText = token.substr(0, hash);
  // The width alone decides the kind: "00000201" is 29-bit although 0x201 fits 11 bits.
  if (idText.size() != 3 && idText.size() != 8) {
    bad("ID must have 3 (11-bit) or 8 (29-bit) hex digits: '" + std::string(idText) + "'");
  }
  uint32_t id = 0;
  for (char c : idText) {
    const int v = hexValue(c);
    if (v < 0) bad("ID is not hex: '" + std::string(idText) + "'");
    id = id << 4 | static_cast<uint32_t>(v);
  }
  frame.extended = idText.size() == 8;
  // Three hex digits reach 0xFFF, beyond the 11-bit maximum of 0x7FF, and eight reach 0xFFFFFFFF,
  // beyond 29 bits.
  if (frame.extended ? id > 0x1FFFFFFF : id > 0x7FF) {
    bad("ID out of range: '" + std::string(idText) + "'");
  }
  frame.id = id;

  std::string_view rest = token.substr(hash + 1);
  // "##" marks CAN FD; the next character is the flag nibble, e.g. "184##1..." gives fdFlags 1.
  if (!rest.empty() && rest.front() == '#') {  // CAN FD
    rest.remove_prefix(1);
    if (rest.empty() || hexValue(rest.front()) < 0) bad("CAN FD frame without a flag nibble");
    frame.fd = true;
    frame.fdFlags = static_cast<uint8_t>(hexValue(rest.front()));
    parseData(rest.substr(1), frame, 64);
    return;
  }
  if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
    frame.remote = true;
    rest.remove_prefix(1);
    // "R" means length 0 and "R4" length 4; "R9" and "R12" are refused.
    if (rest.size() > 1 || (rest.size() == 1 && (rest[0] < '0' || rest[0] > '8'))) {
      bad("remote frame length must be one digit 0 to 8: '" + std::string(token) + "'");
    }
    frame.length = rest.empty() ? 0 : static_cast<uint8_t>(rest[0] - '0');
    return;
  }
  // Classic data may be empty, giving length 0.
  parseData(rest, frame, 8);
}

}  // namespace

std::string formatFrame(const LogFrame& frame) {
  char head[64];
  // Always six fraction digits, so a nine-digit timestamp read in is written back in microseconds.
  std::snprintf(head, sizeof head, "(%llu.%06llu) ",
                static_cast<unsigned long long>(frame.timestampMicros / 1'000'000),
                static_cast<unsigned long long>(frame.timestampMicros % 1'000'000));
  std::string line = head;
  line += frame.interface;
  line += ' ';
  char id[16];
  std::snprintf(id, sizeof id, frame.extended ? "%08X" : "%03X", frame.id);
  line += id;
  line += '#';
  if (frame.remote) {
    line += 'R';
    // Length 0 omits the digit, matching the parser's reading of a bare "R".
    if (frame.length != 0) line += static_cast<char>('0' + frame.length);
    return line;
  }
  if (frame.fd) {
    line += '#';
    line += kHex[frame.fdFlags & 0xF];
  }
  for (uint8_t i = 0; i < frame.length; ++i) {
    // High nibble first; bytes are written without dots.
    line += kHex[frame.data[i] >> 4];
    line += kHex[frame.data[i] & 0xF];
  }
  return line;
}

std::optional<LogFrame> parseLine(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  LogFrame frame;
  frame.timestampMicros = parseTimestamp(nextToken(line));
  const std::string_view interface = nextToken(line);
  if (interface.empty()) bad("missing interface name");
  frame.interface = std::string(interface);
  const std::string_view body = nextToken(line);
  if (body.empty()) bad("missing frame");
  parseFrame(body, frame);
  // candump may append a direction flag (T or R) after the frame.
  const std::string_view extra = nextToken(line);
  // Only the one token after the frame is checked; anything beyond it is not read.
  if (!extra.empty() && extra != "T" && extra != "R") {
    bad("unexpected text after the frame: '" + std::string(extra) + "'");
  }
  return frame;
}

std::vector<LogFrame> readLog(std::istream& in, const std::string& name) {
  std::vector<LogFrame> frames;
  std::string line;
  // Numbering starts at 1 and counts blank and comment lines too, so a message names the file's
  // own line.
  for (size_t number = 1; std::getline(in, line); ++number) {
    try {
      if (auto frame = parseLine(line)) frames.push_back(std::move(*frame));
    } catch (const std::invalid_argument& e) {
      // E.g. "log.txt:12: ID out of range: 'FFF'".
      throw LogError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  return frames;
}

std::vector<LogFrame> readLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw LogError(path + ": cannot open");
  return readLog(in, path);
}

}  // namespace zynsim
