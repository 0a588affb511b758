/*
 * Reads and writes candump -l log lines and converts frames between the HAL's encoding and
 * LogFrame. parseLine trims a line and splits it into timestamp, interface, frame and optional
 * direction tokens, and passes the frame token to parseFrame, which fills the LogFrame through
 * parseData and parseDlcSuffix. Every parse fault throws std::invalid_argument through bad.
 * readLog reads the stream one line at a time, skips a byte-order mark on the first line, and
 * turns those faults into LogError with the file name and line number. formatFrame refuses any
 * frame that expressible rejects, and Excerpt escapes log text before it is quoted in a message.
 */
#include "CandumpLog.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "CanFrameRules.h"
#include "zynplatform/Platform.h"

namespace candump {
namespace {

// Indexed by a nibble (0 to 15). formatFrame and Excerpt both use it, which is why their hex
// output is uppercase.
constexpr char kHex[] = "0123456789ABCDEF";
// The DLC suffix range _9 to _F is 9 to 15. Lower DLCs never take a suffix, because the byte count
// already implies them.
constexpr uint8_t kMinDlcSuffix = 9;
constexpr uint8_t kMaxDlc = 15;

// Returns -1 for a non-hex character, and callers test for a negative result. Lowercase is
// accepted, so "0a" and "0A" parse the same.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Throwing this one exception type is what allows readLog to catch every parse fault and add the
// file name and line number.
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// 'TEXT', cut short and escaped. (Appended piece by piece: GCC 12 warns of a
// false overlap in "'" + std::string when optimising.)
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += Excerpt(text);
  out += '\'';
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// '\n' is not a blank here, because readLog has already removed it; a trailing '\r' from a CRLF
// log is trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the next token separated by blanks.
std::string_view nextToken(std::string_view& s) {
  // Moves `s` past the token it returns. At the end of a line it returns an empty view, which
  // callers treat as a missing field.
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && !blank(s[end])) ++end;
  const std::string_view token = s.substr(0, end);
  s.remove_prefix(end);
  return token;
}

uint64_t parseTimestamp(std::string_view token) {
  // With at least 4 characters the part inside the parentheses has 2 or more, so inside.front()
  // below is valid.
  if (token.size() < 4 || token.front() != '(' || token.back() != ')') {
    bad("expected a timestamp like (1.020000), found " + quoted(token));
  }
  const std::string_view inside = token.substr(1, token.size() - 2);
  // std::from_chars would also reject the '-', but this check gives a clearer message.
  if (inside.front() == '-') bad("timestamps cannot be negative: " + quoted(token));
  const size_t dot = inside.find('.');
  // A dot at position 0, as in "(.020000)", leaves no seconds to parse.
  if (dot == std::string_view::npos || dot == 0) {
    bad("timestamp without seconds.fraction: " + quoted(token));
  }
  const std::string_view whole = inside.substr(0, dot);
  const std::string_view fraction = inside.substr(dot + 1);
  if (fraction.size() != 6 && fraction.size() != 9) {
    bad("timestamp fraction must have 6 or 9 digits, has " + std::to_string(fraction.size()) +
        ": " + quoted(token));
  }
  uint64_t seconds = 0;
  uint64_t part = 0;
  const auto s = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  const auto f = std::from_chars(fraction.data(), fraction.data() + fraction.size(), part);
  if (s.ec == std::errc::result_out_of_range) bad("timestamp too large: " + quoted(token));
  // The ptr checks reject trailing text such as "1x.020000". from_chars accepts no sign, so "+1"
  // also fails here.
  if (s.ec != std::errc() || s.ptr != whole.data() + whole.size() || f.ec != std::errc() ||
      f.ptr != fraction.data() + fraction.size()) {
    bad("timestamp is not a number: " + quoted(token));
  }
  // The nanoseconds are truncated. For example, 1.020000999 gives part 20000999 / 1000 = 20000, so
  // the result is 1020000 µs.
  if (fraction.size() == 9) part /= 1000;  // nanoseconds to microseconds
  // This bound ensures seconds * 1'000'000 plus the largest possible fraction (999999) still fits
  // in 64 bits.
  if (seconds > (UINT64_MAX - 999'999) / 1'000'000) bad("timestamp too large: " + quoted(token));
  return seconds * 1'000'000 + part;
}

// Hex bytes with optional '.' between them, at most `maxLength`.
void parseData(std::string_view text, LogFrame& frame, size_t maxLength) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '.') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) bad("data ends in half a byte: " + quoted(text));
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) bad("data is not hex: " + quoted(text));
    // The check runs before the write, so frame.data receives at most maxLength bytes.
    if (count == maxLength) bad("more than " + std::to_string(maxLength) + " data bytes");
    frame.data[count++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  frame.length = static_cast<uint8_t>(count);
}

// "_9" to "_F" after 8 bytes of a classic or remote frame: the DLC it was
// sent with.
void parseDlcSuffix(std::string_view suffix, LogFrame& frame) {
  // The suffix includes its '_'. "_E" gives 14, and "_e" gives the same; a wrong size gives -1,
  // which also fails the range check.
  const int dlc = suffix.size() == 2 ? hexValue(suffix[1]) : -1;
  if (dlc < kMinDlcSuffix) bad("a DLC suffix is one of _9 to _F, not " + quoted(suffix));
  // This reads frame.length, so it must run after the data or remote length has been parsed. For a
  // remote frame it checks the requested length.
  if (frame.length != canframe::kMaxClassicData) {
    bad("a DLC suffix " + quoted(suffix) + " needs 8 data bytes, not " +
        std::to_string(frame.length));
  }
  frame.dlc = static_cast<uint8_t>(dlc);
}

void parseFrame(std::string_view token, LogFrame& frame) {
  // The first '#' splits the ID from the rest, so in "123##1..." the second '#' becomes the first
  // character of `rest`.
  const size_t hash = token.find('#');
  if (hash == std::string_view::npos) bad("frame without '#': " + quoted(token));
  const std::string_view idText = token.substr(0, hash);
  // The digit count alone decides the ID form. "00000201" is a 29-bit ID even though its value
  // would fit in 11 bits.
  if (idText.size() != 3 && idText.size() != 8) {
    bad("ID must have 3 (11-bit) or 8 (29-bit) hex digits: " + quoted(idText));
  }
  uint32_t id = 0;
  for (char c : idText) {
    const int v = hexValue(c);
    if (v < 0) bad("ID is not hex: " + quoted(idText));
    id = id << 4 | static_cast<uint32_t>(v);
  }
  frame.extended = idText.size() == 8;
  // Only an ID whose bits above the 29-bit mask are exactly the error flag counts as an error
  // frame, and the flag is stripped. "20000004" gives id 4. Any other high bits remain and fail
  // IdentifierFits.
  if (frame.extended && (id & ~canframe::kIdMask29) == kErrorFrameFlag) {
    frame.error = true;
    id &= canframe::kIdMask29;
  }
  if (!canframe::IdentifierFits(id, !frame.extended)) bad("ID out of range: " + quoted(idText));
  frame.id = id;

  std::string_view rest = token.substr(hash + 1);
  // The CAN FD branch returns early, so an FD frame cannot be remote or carry a DLC suffix; an '_'
  // in its data fails as non-hex.
  if (!rest.empty() && rest.front() == '#') {  // CAN FD
    if (frame.error) bad("an error frame cannot be CAN FD: " + quoted(token));
    rest.remove_prefix(1);
    if (rest.empty() || hexValue(rest.front()) < 0) {
      bad("CAN FD frame without a flags digit: " + quoted(token));
    }
    frame.fd = true;
    frame.fdFlags = static_cast<uint8_t>(hexValue(rest.front()));
    parseData(rest.substr(1), frame, canframe::kMaxData);
    return;
  }
  // When there is no '_', substr(0, npos) takes all of `rest` as the body.
  const size_t underscore = rest.find('_');
  const std::string_view body = rest.substr(0, underscore);
  if (!body.empty() && (body.front() == 'R' || body.front() == 'r')) {
    if (frame.error) bad("an error frame cannot be a remote frame: " + quoted(token));
    frame.remote = true;
    const std::string_view length = body.substr(1);
    // "R" alone means length 0, "R4" asks for 4, and "R9" or "R12" is rejected.
    if (length.size() > 1 || (length.size() == 1 && (length[0] < '0' || length[0] > '8'))) {
      bad("remote frame length must be one digit 0 to 8: " + quoted(token));
    }
    frame.length = length.empty() ? 0 : static_cast<uint8_t>(length[0] - '0');
  } else {
    parseData(body, frame, canframe::kMaxClassicData);
  }
  if (underscore != std::string_view::npos) parseDlcSuffix(rest.substr(underscore), frame);
}

}  // namespace

// Applies the parser's rules to a frame built in code. A direction of 0 means no mark is written.
bool expressible(const LogFrame& f) {
  if (!canframe::IdentifierFits(f.id, !f.extended)) return false;
  if (f.direction != 0 && f.direction != 'R' && f.direction != 'T') return false;
  if (f.error && (!f.extended || f.remote || f.fd)) return false;
  // The check fdFlags <= 0xF keeps kHex[fdFlags] in range in formatFrame.
  if (f.fd) return !f.remote && f.length <= canframe::kMaxData && f.dlc == 0 && f.fdFlags <= 0xF;
  if (f.length > canframe::kMaxClassicData) return false;
  return f.dlc == 0 ||
         (f.length == canframe::kMaxClassicData && f.dlc >= kMinDlcSuffix && f.dlc <= kMaxDlc);
}

std::string formatFrame(const LogFrame& frame) {
  if (!expressible(frame)) {
    throw std::invalid_argument("no candump line can express this frame (ID " +
                                std::to_string(frame.id) + ", " + std::to_string(frame.length) +
                                " bytes)");
  }
  char head[64];
  // The microseconds are split into seconds and a 6-digit fraction; 1020000 µs prints as
  // "(1.020000) ".
  std::snprintf(head, sizeof head, "(%llu.%06llu) ",
                static_cast<unsigned long long>(frame.timestampMicros / 1'000'000),
                static_cast<unsigned long long>(frame.timestampMicros % 1'000'000));
  std::string line = head;
  line += frame.interface;
  line += ' ';
  char id[16];
  // The error flag is put back on. An extended error frame with id 4 prints as "20000004", which
  // parseFrame reads back as id 4 with error set.
  std::snprintf(id, sizeof id, frame.extended ? "%08X" : "%03X",
                frame.id | (frame.error ? kErrorFrameFlag : 0));
  line += id;
  line += '#';
  if (frame.fd) {
    line += '#';
    line += kHex[frame.fdFlags];
  }
  if (frame.remote) {
    line += 'R';
    // Length 0 is omitted, so the line reads "R" rather than "R0"; the parser reads both as 0.
    if (frame.length != 0) line += static_cast<char>('0' + frame.length);
  } else {
    for (uint8_t i = 0; i < frame.length; ++i) {
      line += kHex[frame.data[i] >> 4];
      line += kHex[frame.data[i] & 0xF];
    }
  }
  if (frame.dlc != 0) {
    line += '_';
    line += kHex[frame.dlc];
  }
  if (frame.direction != 0) {
    line += ' ';
    line += frame.direction;
  }
  return line;
}

std::optional<LogFrame> FromHal(uint64_t timestampMicros, int32_t bus, uint32_t messageId,
                                int32_t flags, uint8_t length, const uint8_t* data) {
  if (!canframe::BusCanCarry(messageId, length, flags)) return std::nullopt;
  LogFrame frame;
  frame.timestampMicros = timestampMicros;
  // Bus 0 gives the interface "can0".
  frame.interface = "can" + std::to_string(bus);
  frame.remote = canframe::IsRemote(messageId);
  frame.extended = !canframe::IsElevenBit(messageId);
  frame.id = canframe::IdentifierOf(messageId);
  frame.fd = canframe::IsFd(flags, length);
  // Of the flags digit, only the bit-rate switch is derived from the HAL flags. ESI and FDF are
  // never set here.
  frame.fdFlags = frame.fd && canframe::HasBitRateSwitch(flags) ? kFdFlagBitRateSwitch : 0;
  frame.length = length;
  // A remote frame or a zero length leaves `data` unread.
  if (!frame.remote && length != 0) std::memcpy(frame.data, data, length);
  return frame;
}

uint32_t MessageIdOf(const LogFrame& f) { return canframe::MessageId(f.id, !f.extended, f.remote); }

// This reverses the FD part of FromHal: only the BRS bit of fdFlags maps back to a HAL flag.
int32_t FlagsOf(const LogFrame& f) {
  if (!f.fd) return 0;
  return HAL_CAN_FD_DATALENGTH |
         ((f.fdFlags & kFdFlagBitRateSwitch) != 0 ? HAL_CAN_FD_BITRATESWITCH : 0);
}

std::optional<LogFrame> parseLine(std::string_view line) {
  line = trim(line);
  // The '#' test runs after trimming, so an indented comment line is skipped too.
  if (line.empty() || line.front() == '#') return std::nullopt;
  LogFrame frame;
  frame.timestampMicros = parseTimestamp(nextToken(line));
  const std::string_view interface = nextToken(line);
  if (interface.empty()) bad("missing interface name");
  frame.interface = std::string(interface);
  const std::string_view body = nextToken(line);
  if (body.empty()) bad("missing frame");
  parseFrame(body, frame);
  // Newer candump versions write a direction mark (R or T) after the frame.
  const std::string_view mark = nextToken(line);
  if (!mark.empty() && mark != "T" && mark != "R") {
    bad("unexpected text after the frame: " + quoted(mark));
  }
  if (!mark.empty()) frame.direction = mark[0];
  // Nothing may follow the direction mark, and no text other than R or T may follow the frame.
  if (!trim(line).empty()) bad("unexpected text after the frame: " + quoted(trim(line)));
  return frame;
}

void readLog(std::FILE* in, const std::string& name, const std::function<void(LogFrame&&)>& take) {
  std::string line;
  line.reserve(256);
  size_t number = 0;
  // Captures `number` by reference, so a message names the line currently being read.
  const auto where = [&] { return name + ":" + std::to_string(number) + ": "; };
  for (bool more = true; more;) {
    line.clear();
    ++number;
    int c = 0;
    while ((c = zynplatform::GetcUnlocked(in)) != EOF && c != '\n') {
      // The test runs before the append, so a line of exactly kMaxLineLength bytes passes and the
      // next byte throws. A '\r' counts toward the limit, but the '\n' does not.
      if (line.size() == kMaxLineLength) {
        throw LogError(where() + "line longer than " + std::to_string(kMaxLineLength) +
                       " bytes: '" + Excerpt(line) + "'");
      }
      line += static_cast<char>(c);
    }
    // A last line with no newline is still parsed before the loop ends. An empty line at EOF only
    // means the file ended with a newline, or was empty.
    if (c == EOF) {
      if (std::ferror(in) != 0) {
        throw LogError("cannot read " + name + ": " + std::strerror(errno));
      }
      more = false;
      if (line.empty()) break;
    }
    std::string_view text = line;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (number == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text.remove_prefix(kByteOrderMark.size());
    }
    try {
      // Any std::invalid_argument thrown by `take` is caught here and reported with the line
      // number, just like a parse fault.
      if (auto frame = parseLine(text)) take(std::move(*frame));
    } catch (const std::invalid_argument& e) {
      throw LogError(where() + e.what());
    }
  }
}

// Standard input is left open, so openLog("-") can be used more than once in one process.
void LogFile::Closer::operator()(std::FILE* file) const {
  if (file != stdin) std::fclose(file);
}

LogFile openLog(const std::string& path) {
  if (path == "-") return {std::unique_ptr<std::FILE, LogFile::Closer>(stdin), "standard input"};
  std::unique_ptr<std::FILE, LogFile::Closer> in(zynplatform::OpenForReading(path.c_str()));
  // Opening a directory with EISDIR gets a plainer message than the strerror text below.
  if (!in && errno == EISDIR) throw LogError(path + " is a directory, not a log");
  if (!in) throw LogError("cannot open " + path + ": " + std::strerror(errno));
  return {std::move(in), path};
}

void readLog(const std::string& path, const std::function<void(LogFrame&&)>& take) {
  // `log` stays in scope for the whole read, and its Closer closes the file afterwards, even if
  // readLog throws.
  const LogFile log = openLog(path);
  readLog(log.file.get(), log.name, take);
}

std::vector<LogFrame> readLog(const std::string& path) {
  std::vector<LogFrame> frames;
  readLog(path, [&](LogFrame&& frame) { frames.push_back(std::move(frame)); });
  return frames;
}

// `limit` counts input bytes, not output characters; escaped bytes take two or four characters
// each.
std::string Excerpt(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // "..." is added only when bytes were dropped. For example, 41 bytes with limit 40 give 40
  // bytes' worth of text followed by "...".
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace candump
