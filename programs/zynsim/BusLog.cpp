/*
 * Converts frames on the simulated bus into candump log frames, reports and restores what the HAL
 * cannot carry, and resolves a log's interface names to bus numbers. ToLogFrame hands the encoding
 * to candump::FromHal; UncarriedParts and RestoreUncarried work as a pair, one naming what a
 * recorded frame loses on the bus and the other copying it back onto the replayed frame. BusNames
 * checks explicit mappings before the numbered-name rule, and each rejection throws
 * std::invalid_argument whose message suggests the --bus option.
 */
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

// With kBusCount of 2, for example, this reads "0 to 1".
std::string busRange() { return "0 to " + std::to_string(BusNames::kBusCount - 1); }

}  // namespace

std::string IdText(uint32_t messageId) {
  char text[16];
  // The digit count tells the ID kind, as parseFrame expects: 0x80000201 prints "201", 0x00000201
  // prints "00000201".
  std::snprintf(text, sizeof text, canframe::IsElevenBit(messageId) ? "%03X" : "%08X",
                canframe::IdentifierOf(messageId));
  return text;
}

std::optional<candump::LogFrame> ToLogFrame(const BusFrame& f) {
  return candump::FromHal(f.timestamp, f.bus, f.messageId, f.flags, f.length, f.data);
}

unsigned UncarriedParts(const candump::LogFrame& f) {
  unsigned parts = 0;
  if (f.error) parts |= kUncarriedErrorFrame;
  // FDF only says that the frame is CAN FD, which the HAL's flag says too.
  if (f.fd && (f.fdFlags & candump::kFdFlagErrorState) != 0) parts |= kUncarriedErrorState;
  if (f.fd && (f.fdFlags & 0x8) != 0) parts |= kUncarriedReservedFlag;
  // Any nonzero dlc counts, since a bus frame carries only the length.
  if (f.dlc != 0) parts |= kUncarriedDlc;
  return parts;
}

void RestoreUncarried(candump::LogFrame& onBus, const candump::LogFrame& recorded) {
  onBus.interface = recorded.interface;
  // FD flags are copied only between two FD frames, so a classic frame never gains them; the DLC
  // comes back only at an unchanged length, e.g. a recorded 8-byte frame with DLC 12 replays as 8
  // bytes and gets 12 again.
  if (onBus.fd && recorded.fd) onBus.fdFlags = recorded.fdFlags;
  if (!onBus.fd && onBus.length == recorded.length) onBus.dlc = recorded.dlc;
}

void BusNames::map(const std::string& interface, int64_t bus) {
  if (interface.empty()) throw std::invalid_argument("an interface name cannot be empty");
  // The bus is checked as int64_t before narrowing, so a large number from the command line is
  // rejected rather than wrapped.
  if (bus < 0 || bus >= kBusCount) {
    throw std::invalid_argument("bus " + std::to_string(bus) + " is not one the HAL can address (" +
                                busRange() + ")");
  }
  // A later mapping of the same name replaces the earlier one.
  explicit_[interface] = static_cast<int32_t>(bus);
}

int32_t BusNames::busOf(std::string_view interface) const {
  // The transparent comparator lets a string_view be looked up without building a std::string;
  // explicit mappings win, so --bus can2=0 makes can2 bus 0.
  if (const auto found = explicit_.find(interface); found != explicit_.end()) {
    return found->second;
  }
  const std::string shown = candump::Excerpt(interface);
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
    // A name with the prefix but no proper number stops the search and gets the general "not canN"
    // error.
    if (!number) break;
    uint64_t bus = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), bus);
    // from_chars reports out of range for a number too large for uint64_t; a number that fits but
    // reaches kBusCount gets the same message.
    if (parsed.ec != std::errc() || bus >= static_cast<uint64_t>(kBusCount)) {
      throw std::invalid_argument(name + " is bus " + std::string(digits) +
                                  ", which the HAL cannot address (" + busRange() + ")" + mapIt);
    }
    return static_cast<int32_t>(bus);
  }
  throw std::invalid_argument(name + " is not canN, vcanN or slcanN" + mapIt);
}

}  // namespace zynsim
