#include "BusLog.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "CanFrameRules.h"

namespace zynsim {
namespace {

// The interface names that stand for bus N by their own number.
constexpr std::string_view kNumberedInterfaces[] = {"can", "vcan", "slcan"};

std::string busRange() { return "0 to " + std::to_string(BusNames::kBusCount - 1); }

}  // namespace

std::string IdText(uint32_t messageId) {
  char text[16];
  std::snprintf(text, sizeof text, canframe::IsElevenBit(messageId) ? "%03X" : "%08X",
                canframe::IdentifierOf(messageId));
  return text;
}

std::optional<LogFrame> ToLogFrame(const BusFrame& f) {
  if (!canframe::BusCanCarry(f.messageId, f.length, f.flags)) return std::nullopt;
  LogFrame frame;
  frame.timestampMicros = f.timestamp;
  frame.interface = "can" + std::to_string(f.bus);
  frame.remote = canframe::IsRemote(f.messageId);
  frame.extended = !canframe::IsElevenBit(f.messageId);
  frame.id = canframe::IdentifierOf(f.messageId);
  frame.fd = canframe::IsFd(f.flags, f.length);
  frame.fdFlags = frame.fd && canframe::HasBitRateSwitch(f.flags) ? kFdFlagBitRateSwitch : 0;
  frame.length = f.length;
  if (!frame.remote) std::memcpy(frame.data, f.data, frame.length);
  return frame;
}

uint32_t MessageIdOf(const LogFrame& f) { return canframe::MessageId(f.id, !f.extended, f.remote); }

int32_t FlagsOf(const LogFrame& f) {
  if (!f.fd) return 0;
  return HAL_CAN_FD_DATALENGTH |
         ((f.fdFlags & kFdFlagBitRateSwitch) != 0 ? HAL_CAN_FD_BITRATESWITCH : 0);
}

unsigned UncarriedParts(const LogFrame& f) {
  unsigned parts = 0;
  if (f.error) parts |= kUncarriedErrorFrame;
  // FDF only says that the frame is CAN FD, which the HAL's flag says too.
  if (f.fd && (f.fdFlags & kFdFlagErrorState) != 0) parts |= kUncarriedErrorState;
  if (f.fd && (f.fdFlags & 0x8) != 0) parts |= kUncarriedReservedFlag;
  if (f.dlc != 0) parts |= kUncarriedDlc;
  return parts;
}

void RestoreUncarried(LogFrame& onBus, const LogFrame& recorded) {
  if (onBus.fd && recorded.fd) onBus.fdFlags = recorded.fdFlags;
  if (!onBus.fd && onBus.length == recorded.length) onBus.dlc = recorded.dlc;
}

void BusNames::map(const std::string& interface, int64_t bus) {
  if (interface.empty()) throw std::invalid_argument("an interface name cannot be empty");
  if (bus < 0 || bus >= kBusCount) {
    throw std::invalid_argument("bus " + std::to_string(bus) + " is not one the HAL can address (" +
                                busRange() + ")");
  }
  explicit_[interface] = static_cast<int32_t>(bus);
}

int32_t BusNames::busOf(std::string_view interface) const {
  if (const auto found = explicit_.find(interface); found != explicit_.end()) {
    return found->second;
  }
  const std::string shown = Excerpt(interface);
  std::string name = "interface '";
  name += shown;
  name += "'";
  std::string mapIt = "; map it to a bus with --bus ";
  mapIt += shown;
  mapIt += "=N";
  for (std::string_view prefix : kNumberedInterfaces) {
    if (interface.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = interface.substr(prefix.size());
    // A number without sign or leading zero, as the kernel names them.
    const bool number = !digits.empty() && (digits.size() == 1 || digits[0] != '0') &&
                        digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!number) break;
    uint64_t bus = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), bus);
    if (parsed.ec != std::errc() || bus >= static_cast<uint64_t>(kBusCount)) {
      throw std::invalid_argument(name + " is bus " + std::string(digits) +
                                  ", which the HAL cannot address (" + busRange() + ")" + mapIt);
    }
    return static_cast<int32_t>(bus);
  }
  throw std::invalid_argument(name + " is not canN, vcanN or slcanN" + mapIt);
}

}  // namespace zynsim
