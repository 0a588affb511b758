#include "BusLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zynsim {
namespace {

constexpr uint32_t kId11 = 0x7FF;
constexpr uint32_t kId29 = 0x1FFFFFFF;

bool isElevenBit(uint32_t messageId) { return (messageId & HAL_CAN_IS_FRAME_11BIT) != 0; }

}  // namespace

std::string IdText(uint32_t messageId) {
  char text[16];
  if (isElevenBit(messageId)) {
    std::snprintf(text, sizeof text, "%03X", messageId & kId11);
  } else {
    std::snprintf(text, sizeof text, "%08X", messageId & kId29);
  }
  return text;
}

LogFrame ToLogFrame(const BusFrame& f) {
  LogFrame frame;
  frame.timestampMicros = f.timestamp;
  frame.interface = "can" + std::to_string(f.bus);
  frame.remote = (f.messageId & HAL_CAN_IS_FRAME_REMOTE) != 0;
  frame.extended = !isElevenBit(f.messageId);
  frame.id = f.messageId & (frame.extended ? kId29 : kId11);
  // Longer than a classic frame, or marked as CAN FD: "##" and one flags
  // digit, 1 with the bit-rate switch.
  frame.fd = (f.flags & HAL_CAN_FD_DATALENGTH) != 0 || f.length > 8;
  frame.fdFlags = (f.flags & HAL_CAN_FD_BITRATESWITCH) != 0 ? 1 : 0;
  frame.length = std::min<uint8_t>(f.length, 64);
  std::memcpy(frame.data, f.data, frame.length);
  return frame;
}

uint32_t MessageIdOf(const LogFrame& f) {
  return f.id | (f.extended ? 0 : HAL_CAN_IS_FRAME_11BIT) |
         (f.remote ? HAL_CAN_IS_FRAME_REMOTE : 0);
}

int32_t FlagsOf(const LogFrame& f) {
  if (!f.fd) return 0;
  return HAL_CAN_FD_DATALENGTH | ((f.fdFlags & 1) != 0 ? HAL_CAN_FD_BITRATESWITCH : 0);
}

int32_t BusOf(const std::string& interface) {
  size_t digits = interface.size();
  while (digits > 0 && interface[digits - 1] >= '0' && interface[digits - 1] <= '9') --digits;
  // No number, or one too long to be a bus.
  if (digits == interface.size() || interface.size() - digits > 3) return 0;
  return std::atoi(interface.c_str() + digits);
}

std::vector<uint64_t> ReplayStamps(const std::vector<LogFrame>& frames) {
  std::vector<uint64_t> stamps;
  stamps.reserve(frames.size());
  for (const LogFrame& f : frames) {
    stamps.push_back(stamps.empty() ? f.timestampMicros
                                    : std::max(f.timestampMicros, stamps.back()));
  }
  return stamps;
}

}  // namespace zynsim
