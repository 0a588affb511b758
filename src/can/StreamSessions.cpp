// CAN stream sessions: the host collects matching frames, the driver owns one
// receive buffer per open session and converts the host's records into the
// caller's StreamItem layout on every read.
#include <algorithm>
#include <cstring>
#include <new>

#include "BusTrace.h"
#include "CanFrameRules.h"
#include "FrameBytes.h"
#include "StatusOut.h"
#include "ZynLibWpiDriver.h"

namespace zynlib {
namespace {

std::shared_ptr<StreamBuffer> allocateStreamBuffer(int32_t bus, uint32_t maxMessages) noexcept {
  if (maxMessages > kMaxStreamMessages) return nullptr;
  try {
    // Zeroed, so that a host reporting more records than it filled hands
    // the caller zeros rather than stale heap bytes. Paid once, at open.
    std::unique_ptr<HalStreamFrame[]> frames(new HalStreamFrame[maxMessages]());
    return std::make_shared<StreamBuffer>(bus, maxMessages, std::move(frames));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void convertRecord(const HalStreamFrame& in, StreamItem& out) {
  const uint8_t length = canframe::ClampLength(in.timed.frame.length);
  out.messageId = in.messageId;
  out.length = length;
  out.timestamp = static_cast<uint32_t>(in.timed.timestamp);
  copyFrameBytes(out.data, in.timed.frame.data, length);
}

}  // namespace

uint32_t ZynLibWpiDriver::canOpenStreamSession(int32_t bus, uint32_t messageId, uint32_t idMask,
                                               uint32_t maxMessages, int32_t* status) noexcept {
  int32_t scratch;
  status = clearedStatus(status, scratch);
  const HAL_CANStreamHandle handle =
      HAL_CAN_OpenStreamSession(bus, messageId, idMask, maxMessages, status);
  if (*status != 0) return static_cast<uint32_t>(handle);

  std::shared_ptr<StreamBuffer> buffer = allocateStreamBuffer(bus, maxMessages);
  std::shared_ptr<StreamBuffer> previous;  // released after the lock is dropped
  {
    std::lock_guard lock(streamBuffersLock);
    // The host hands out a handle again only once its earlier session is
    // gone, so a buffer still stored under it is stale either way.
    const auto it = streamBuffers.find(handle);
    if (it != streamBuffers.end()) {
      previous = std::move(it->second);
      if (buffer != nullptr) {
        it->second = std::move(buffer);
        return static_cast<uint32_t>(handle);
      }
      streamBuffers.erase(it);
    } else if (buffer != nullptr) {
      try {
        streamBuffers.emplace(handle, std::move(buffer));
        return static_cast<uint32_t>(handle);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  // Without a buffer the session could never be read: give it back.
  HAL_CAN_CloseStreamSession(handle);
  *status = HAL_ERR_NoAvailableResources;
  return 0;
}

void ZynLibWpiDriver::canReadStreamSession(uint32_t sessionHandle, StreamItem* items,
                                           uint32_t messagesToRead, uint32_t* messagesRead,
                                           int32_t* status) noexcept {
  int32_t scratch;
  status = clearedStatus(status, scratch);
  uint32_t countScratch = 0;
  if (messagesRead == nullptr) messagesRead = &countScratch;

  std::shared_ptr<StreamBuffer> buffer;
  {
    std::lock_guard lock(streamBuffersLock);
    const auto it = streamBuffers.find(static_cast<int32_t>(sessionHandle));
    if (it != streamBuffers.end()) buffer = it->second;
  }
  if (buffer == nullptr) {
    *messagesRead = 0;
    *status = HAL_ERR_HandleError;
    return;
  }
  if (items == nullptr && messagesToRead != 0) {
    // Frames taken from the host now would be lost: leave them queued.
    *messagesRead = 0;
    *status = HAL_ERR_ParameterOutOfRange;
    return;
  }

  std::lock_guard readLock(buffer->readLock);
  const uint32_t asked = std::min(messagesToRead, buffer->capacity);
  uint32_t reported = 0;
  HAL_CAN_ReadStreamSession(static_cast<HAL_CANStreamHandle>(sessionHandle), buffer->frames.get(),
                            asked, &reported, status);
  // Never trust a count beyond what was asked for: the buffer holds no more.
  const uint32_t count = std::min(reported, asked);
  for (uint32_t i = 0; i < count; ++i) convertRecord(buffer->frames[i], items[i]);
  if (trace::On()) [[unlikely]] {
    for (uint32_t i = 0; i < count; ++i) {
      const HalStreamFrame& f = buffer->frames[i];
      trace::RecordReceived(buffer->bus, f.messageId, f.timed.timestamp, f.timed.frame.flags,
                            f.timed.frame.length, f.timed.frame.data, sessionHandle);
    }
  }
  *messagesRead = count;
}

void ZynLibWpiDriver::canCloseStreamSession(uint32_t sessionHandle) noexcept {
  std::shared_ptr<StreamBuffer> released;  // freed once no read still uses it
  {
    std::lock_guard lock(streamBuffersLock);
    const auto it = streamBuffers.find(static_cast<int32_t>(sessionHandle));
    if (it != streamBuffers.end()) {
      released = std::move(it->second);
      streamBuffers.erase(it);
    }
  }
  HAL_CAN_CloseStreamSession(static_cast<HAL_CANStreamHandle>(sessionHandle));
}

}  // namespace zynlib
