// Single CAN frames: send, receive, and the last-frame cache.
//
// frameCache remembers the last frame the host delivered for each (bus, ID).
// A plain receive for which the host has nothing new hands that frame out
// again with status 0; the receive with timeout then judges its age. No
// operation here takes a lock or waits for another thread (FrameCache.h).
#include <cstdio>

#include "BusTrace.h"
#include "CanFrameRules.h"
#include "FrameBytes.h"
#include "StatusOut.h"
#include "ZynLibWpiDriver.h"

namespace zynlib {
namespace {

// A send while the bus trace is on: the frame is traced once the host took it.
[[gnu::noinline, gnu::cold]] void sendTraced(int32_t bus, uint32_t messageId,
                                             const HalFrame& frame, int32_t periodMs,
                                             int32_t* status) noexcept {
  HAL_CAN_SendMessage(bus, messageId, &frame, periodMs, status);
  if (*status == 0) trace::RecordSent(bus, messageId, frame);
}

}  // namespace

void ZynLibWpiDriver::canSendMessage(int32_t bus, uint32_t messageId, const uint8_t* data,
                                     uint8_t length, int32_t periodMs, int32_t* status) noexcept {
  int32_t scratch;
  status = clearedStatus(status, scratch);
  // A frame that cannot be sent as asked is not sent at all: cutting it down
  // would report success for a frame the caller never meant.
  if (length > canframe::kMaxData || (data == nullptr && length != 0)) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  // A classic frame carries at most 8 bytes; anything longer goes out as a
  // CAN FD frame, without the bit-rate switch. CAN FD has no remote frames,
  // so a remote frame of more than 8 bytes cannot go out at all.
  const int32_t flags = canframe::SendFlagsFor(length);
  if (!canframe::BusCanCarry(messageId, length, flags)) {
    *status = HAL_ERR_CANInvalidBuffer;
    return;
  }
  HalFrame frame{};
  frame.flags = flags;
  frame.length = length;
  copyFrameBytes(frame.data, data, length);
  // The trace's check comes first, so that an untraced send keeps nothing
  // in registers across the host call.
  if (trace::On()) [[unlikely]] {
    sendTraced(bus, messageId, frame, periodMs, status);
    return;
  }
  HAL_CAN_SendMessage(bus, messageId, &frame, periodMs, status);
}

void ZynLibWpiDriver::canSendZeroedFrame(int32_t bus, uint32_t messageId, uint8_t length,
                                         int32_t periodMs, int32_t* status) noexcept {
  static constexpr uint8_t kZeros[canframe::kMaxData] = {};
  canSendMessage(bus, messageId | HAL_CAN_IS_FRAME_REMOTE, kZeros, length, periodMs, status);
}

// Copies the host's record to the caller's outputs; returns the length
// handed out (at most 64).
inline uint8_t handOut(const HalTimedFrame& timed, uint8_t* data, uint8_t* length,
                       uint64_t* timestamp) noexcept {
  const uint8_t received = canframe::ClampLength(timed.frame.length);
  if (length != nullptr) *length = received;
  if (data != nullptr) copyFrameBytes(data, timed.frame.data, received);
  if (timestamp != nullptr) *timestamp = timed.timestamp;
  return received;
}

template <bool kTraced>
inline bool ZynLibWpiDriver::receiveFromHost(FrameKey key, HalTimedFrame& timed, uint8_t* data,
                                             uint8_t* length, uint64_t* timestamp,
                                             int32_t* status) noexcept {
  HAL_CAN_ReceiveMessage(key.bus, static_cast<uint32_t>(key.messageId), &timed, status);
  if (*status != 0) return false;
  const uint8_t received = handOut(timed, data, length, timestamp);
  if (frameCache.store(key, timed.timestamp, received, timed.frame.data) == StoreResult::kFull) {
    warnCacheFull(key.bus, static_cast<uint32_t>(key.messageId));
  }
  if constexpr (kTraced) {
    trace::RecordReceived(key.bus, static_cast<uint32_t>(key.messageId), timed.timestamp,
                          timed.frame.flags, received, timed.frame.data, trace::kReceiveSource);
  }
  return true;
}

void ZynLibWpiDriver::warnCacheFull(int32_t bus, uint32_t messageId) noexcept {
  if (cacheFullWarned.load(std::memory_order_relaxed) ||
      cacheFullWarned.exchange(true, std::memory_order_relaxed)) {
    return;
  }
  char text[200];
  const int length = std::snprintf(
      text, sizeof text,
      "ZYNLibWpi keeps the last frame of at most %zu CAN IDs: bus %d ID 0x%08X and any other "
      "ID not yet seen are received as usual, but without a fallback to their last frame",
      FrameCache::kMaxKeys, static_cast<int>(bus), static_cast<unsigned>(messageId));
  const HalString details{text, static_cast<size_t>(length)};
  const HalString empty{"", 0};
  HAL_SendError(0, HAL_ERR_NoAvailableResources, &details, &empty, &empty, 1);
}

void ZynLibWpiDriver::canReceiveMessage(int32_t bus, const uint32_t* messageId, uint32_t /*idMask*/,
                                        uint8_t* data, uint8_t* length, uint64_t* timestamp,
                                        int32_t* status) noexcept {
  if (trace::On()) [[unlikely]] {
    receiveMessageTraced(bus, messageId, data, length, timestamp, status);
    return;
  }
  receiveMessage<false>(bus, messageId, data, length, timestamp, status);
}

void ZynLibWpiDriver::receiveMessageTraced(int32_t bus, const uint32_t* messageId, uint8_t* data,
                                           uint8_t* length, uint64_t* timestamp,
                                           int32_t* status) noexcept {
  receiveMessage<true>(bus, messageId, data, length, timestamp, status);
}

template <bool kTraced>
inline void ZynLibWpiDriver::receiveMessage(int32_t bus, const uint32_t* messageId, uint8_t* data,
                                            uint8_t* length, uint64_t* timestamp,
                                            int32_t* status) noexcept {
  int32_t scratch;
  status = clearedStatus(status, scratch);
  if (messageId == nullptr) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  // Read once: the caller's ID may live in the very buffer that the frame
  // is copied into.
  const FrameKey key{bus, static_cast<int32_t>(*messageId)};
  // Zeroed, so that a host which fills nothing on failure still hands out
  // defined bytes.
  HalTimedFrame timed{};
  if (receiveFromHost<kTraced>(key, timed, data, length, timestamp, status)) return;
  uint8_t cachedLength;
  uint64_t cachedStamp;
  if (frameCache.load(key, data, cachedLength, cachedStamp)) {
    // The host's record still reaches the caller past the cached frame.
    const uint8_t hostLength = canframe::ClampLength(timed.frame.length);
    if (data != nullptr && hostLength > cachedLength) {
      copyFrameBytes(data + cachedLength, timed.frame.data + cachedLength,
                     hostLength - cachedLength);
    }
    if (length != nullptr) *length = cachedLength;
    if (timestamp != nullptr) *timestamp = cachedStamp;
    *status = 0;
    return;
  }
  handOut(timed, data, length, timestamp);
}

void ZynLibWpiDriver::canReceiveMessageWithTimeout(int32_t bus, const uint32_t* messageId,
                                                   uint32_t idMask, uint8_t* data, uint8_t* length,
                                                   uint64_t* timestamp, uint32_t timeoutMs,
                                                   int32_t* status) noexcept {
  int32_t scratch;
  status = clearedStatus(status, scratch);
  if (messageId == nullptr) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  // The age test needs the frame's stamp even when the caller wants none.
  uint64_t ownStamp = 0;
  if (timestamp == nullptr) timestamp = &ownStamp;

  canReceiveMessage(bus, messageId, idMask, data, length, timestamp, status);

  // A stamp in the future gives a negative age, which compares as a huge
  // unsigned one: such a frame counts as timed out too.
  const uint64_t age = WPI_Now() - *timestamp;
  if (age > static_cast<uint64_t>(timeoutMs) * 1000u) *status = HAL_ERR_CANReceiveTimeout;
}

void ZynLibWpiDriver::canReceiveNewMessage(int32_t bus, uint32_t messageId, uint8_t* data,
                                           uint8_t* length, uint64_t* timestamp,
                                           int32_t* status) noexcept {
  if (trace::On()) [[unlikely]] {
    receiveNewMessageTraced(bus, messageId, data, length, timestamp, status);
    return;
  }
  receiveNewMessage<false>(bus, messageId, data, length, timestamp, status);
}

void ZynLibWpiDriver::receiveNewMessageTraced(int32_t bus, uint32_t messageId, uint8_t* data,
                                              uint8_t* length, uint64_t* timestamp,
                                              int32_t* status) noexcept {
  receiveNewMessage<true>(bus, messageId, data, length, timestamp, status);
}

template <bool kTraced>
inline void ZynLibWpiDriver::receiveNewMessage(int32_t bus, uint32_t messageId, uint8_t* data,
                                               uint8_t* length, uint64_t* timestamp,
                                               int32_t* status) noexcept {
  int32_t scratch;
  const FrameKey key{bus, static_cast<int32_t>(messageId)};
  HalTimedFrame timed{};
  if (!receiveFromHost<kTraced>(key, timed, data, length, timestamp,
                                clearedStatus(status, scratch))) {
    handOut(timed, data, length, timestamp);
  }
}

}  // namespace zynlib
