// CanFrameRules.h - what a CAN frame is on the framework's HAL: the rules
// that follow from how the HAL encodes a frame's ID, flags and length.
//
// Everyone who builds, checks or prints a frame uses these and keeps no
// copy of its own: the driver checks a send with them, the simulated bus
// refuses what a robot's bus cannot carry, and the candump log reader and
// writer translate between the HAL's encoding and the log's.
//
//   message ID (HalApi.h: HAL_CAN_IS_FRAME_11BIT, HAL_CAN_IS_FRAME_REMOTE)
//     0x80000201   11-bit data frame 201        candump  201#0A0B
//     0x00000201   29-bit data frame 201        candump  00000201#0A0B
//     0xC0000123   11-bit remote frame 123      candump  123#R
//   HalFrame::flags
//     0                                  classic frame, 0 to 8 bytes
//     HAL_CAN_FD_DATALENGTH              CAN FD frame, 0 to 64 bytes
//     ... | HAL_CAN_FD_BITRATESWITCH     CAN FD with the bit-rate switch
//
//   canframe::Normalize(0x8000F201) == 0x80000201   (bits outside an 11-bit ID dropped)
//   canframe::BusCanCarry(0x80000201, 12, 0) == false   (12 bytes need CAN FD)
//   canframe::BusCanCarry(0x80000201, 12, HAL_CAN_FD_DATALENGTH) == true
#pragma once

#include <cstdint>

#include "HalApi.h"

namespace canframe {

// Data bytes a frame may carry: a classic frame up to 8, a CAN FD frame up
// to 64.
inline constexpr uint8_t kMaxData = 64;
inline constexpr uint8_t kMaxClassicData = 8;

// Identifier bits of an 11-bit and of a 29-bit frame.
inline constexpr uint32_t kIdMask11 = 0x7FF;
inline constexpr uint32_t kIdMask29 = 0x1FFFFFFF;

// The flag bits a message ID carries besides its identifier.
inline constexpr uint32_t kIdFlags = HAL_CAN_IS_FRAME_11BIT | HAL_CAN_IS_FRAME_REMOTE;

constexpr bool IsElevenBit(uint32_t messageId) {
  return (messageId & HAL_CAN_IS_FRAME_11BIT) != 0;
}

constexpr bool IsRemote(uint32_t messageId) { return (messageId & HAL_CAN_IS_FRAME_REMOTE) != 0; }

// 0x7FF for an 11-bit ID, 0x1FFFFFFF for a 29-bit one.
constexpr uint32_t IdentifierMask(uint32_t messageId) {
  return IsElevenBit(messageId) ? kIdMask11 : kIdMask29;
}

// The identifier alone, without flag bits: 0x80000201 -> 0x201.
constexpr uint32_t IdentifierOf(uint32_t messageId) {
  return messageId & IdentifierMask(messageId);
}

// The ID with its flag bits kept and the bits outside its identifier
// cleared, the one form of a frame's ID on the bus:
//   0x80000201 -> 0x80000201,  0x8000F201 -> 0x80000201,  0xE0000201 -> 0x40000201
constexpr uint32_t Normalize(uint32_t messageId) {
  return (messageId & kIdFlags) | IdentifierOf(messageId);
}

// Whether `identifier` fits an 11-bit (or else a 29-bit) ID.
constexpr bool IdentifierFits(uint32_t identifier, bool elevenBit) {
  return identifier <= (elevenBit ? kIdMask11 : kIdMask29);
}

constexpr bool HasFdFlag(int32_t flags) { return (flags & HAL_CAN_FD_DATALENGTH) != 0; }
constexpr bool HasBitRateSwitch(int32_t flags) {
  return (flags & HAL_CAN_FD_BITRATESWITCH) != 0;
}

// Whether a frame of `length` bytes needs CAN FD: more than a classic frame
// carries.
constexpr bool NeedsFd(uint32_t length) { return length > kMaxClassicData; }

// Whether a frame goes on the bus as a CAN FD frame: flagged as one, or too
// long for a classic frame.
constexpr bool IsFd(int32_t flags, uint32_t length) { return HasFdFlag(flags) || NeedsFd(length); }

// The flags a sender gives a frame of `length` bytes: CAN FD (without the
// bit-rate switch) above 8 bytes, a classic frame otherwise.
constexpr int32_t SendFlagsFor(uint32_t length) {
  return NeedsFd(length) ? HAL_CAN_FD_DATALENGTH : 0;
}

// Whether a bus can carry the frame as the HAL describes it. It cannot when
//   - it holds more than 64 bytes;
//   - it holds more than 8 bytes without HAL_CAN_FD_DATALENGTH: a classic
//     frame cannot carry them;
//   - it is a remote frame that is CAN FD, by its flag or its length: CAN
//     FD has no remote frames.
constexpr bool BusCanCarry(uint32_t messageId, uint32_t length, int32_t flags) {
  if (length > kMaxData) return false;
  if (NeedsFd(length) && !HasFdFlag(flags)) return false;
  if (IsRemote(messageId) && IsFd(flags, length)) return false;
  return true;
}

// A length found in a record filled by someone else, cut to what a frame
// can hold, so that no copy ever moves more than 64 bytes.
constexpr uint8_t ClampLength(uint8_t length) { return length > kMaxData ? kMaxData : length; }

// The message ID of a frame, from its identifier and its form: the inverse
// of IdentifierOf, IsElevenBit and IsRemote.
//   MessageId(0x201, true, false) == 0x80000201
//   MessageId(0x123, true, true) == 0xC0000123
//   MessageId(0x0C0A0403, false, false) == 0x0C0A0403
constexpr uint32_t MessageId(uint32_t identifier, bool elevenBit, bool remote) {
  return (identifier & (elevenBit ? kIdMask11 : kIdMask29)) |
         (elevenBit ? HAL_CAN_IS_FRAME_11BIT : 0u) | (remote ? HAL_CAN_IS_FRAME_REMOTE : 0u);
}

}  // namespace canframe
