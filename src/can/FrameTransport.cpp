// Single CAN frames: send, receive, and the last-frame cache.
//
// frameCache remembers the last frame the host delivered for each (bus, ID).
// A plain receive for which the host has nothing new hands that frame out
// again with status 0; the receive with timeout then judges its age.
#include <cstring>
#include <new>

#include "BusTrace.h"
#include "CanFrameRules.h"
#include "FrameBytes.h"
#include "StatusOut.h"
#include "ZynLibWpiDriver.h"

namespace zynlib {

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
  HalFrame frame{};
  // A classic frame carries at most 8 bytes; anything longer goes out as a
  // CAN FD frame, without the bit-rate switch.
  frame.flags = canframe::SendFlagsFor(length);
  frame.length = length;
  copyFrameBytes(frame.data, data, length);
  HAL_CAN_SendMessage(bus, messageId, &frame, periodMs, status);
  if (trace::On() && *status == 0) [[unlikely]] trace::RecordSent(bus, messageId, frame);
}

void ZynLibWpiDriver::canSendZeroedFrame(int32_t bus, uint32_t messageId, uint8_t length,
                                         int32_t periodMs, int32_t* status) noexcept {
  static constexpr uint8_t kZeros[canframe::kMaxData] = {};
  canSendMessage(bus, messageId | HAL_CAN_IS_FRAME_REMOTE, kZeros, length, periodMs, status);
}

void ZynLibWpiDriver::receiveStep(int32_t bus, uint32_t messageId, uint8_t* data, uint8_t* length,
                                  uint64_t* timestamp, int32_t* status) {
  // Start from a zeroed record so that a host which fills nothing on failure
  // still hands out defined bytes.
  HalTimedFrame timed{};
  HAL_CAN_ReceiveMessage(bus, messageId, &timed, status);

  const uint8_t received = canframe::ClampLength(timed.frame.length);
  if (length != nullptr) *length = received;
  if (data != nullptr) copyFrameBytes(data, timed.frame.data, received);
  if (timestamp != nullptr) *timestamp = timed.timestamp;
  if (*status != 0) return;
  if (trace::On()) [[unlikely]] {
    trace::RecordReceived(bus, messageId, timed.timestamp, timed.frame.flags, received,
                          timed.frame.data);
  }

  try {
    frameCache.store(FrameKey{bus, static_cast<int32_t>(messageId)}, timed.timestamp, received,
                     timed.frame.data);
  } catch (const std::bad_alloc&) {
    // The caller already holds the fresh frame; only its cache entry is
    // missing, so the receive still succeeded.
  }
}

void ZynLibWpiDriver::canReceiveMessage(int32_t bus, const uint32_t* messageId,
                                        uint32_t /*idMask*/, uint8_t* data, uint8_t* length,
                                        uint64_t* timestamp, int32_t* status) noexcept {
  int32_t scratch;
  status = clearedStatus(status, scratch);
  if (messageId == nullptr) {
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }
  receiveStep(bus, *messageId, data, length, timestamp, status);
  if (*status == 0) return;

  CachedFrame cached;
  if (!frameCache.load(FrameKey{bus, static_cast<int32_t>(*messageId)}, cached)) return;
  if (data != nullptr) copyFrameBytes(data, cached.data, cached.length);
  if (length != nullptr) *length = cached.length;
  if (timestamp != nullptr) *timestamp = cached.timestamp;
  *status = 0;
}

void ZynLibWpiDriver::canReceiveMessageWithTimeout(int32_t bus, const uint32_t* messageId,
                                                   uint32_t idMask, uint8_t* data,
                                                   uint8_t* length, uint64_t* timestamp,
                                                   uint32_t timeoutMs, int32_t* status) noexcept {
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
  const uint64_t age = wpi::util::Now() - *timestamp;
  if (age > static_cast<uint64_t>(timeoutMs) * 1000u) *status = HAL_ERR_CANReceiveTimeout;
}

void ZynLibWpiDriver::canReceiveNewMessage(int32_t bus, uint32_t messageId, uint8_t* data,
                                           uint8_t* length, uint64_t* timestamp,
                                           int32_t* status) noexcept {
  int32_t scratch;
  receiveStep(bus, messageId, data, length, timestamp, clearedStatus(status, scratch));
}

}  // namespace zynlib
