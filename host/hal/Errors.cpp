// Errors, warnings and console lines, and the texts of statuses. The
// simulation may take them over with handlers of its own; otherwise errors
// and warnings that ask to be printed go to standard error, and console
// lines to standard output.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "HalApi.h"

namespace {

std::atomic<HALSIM_SendErrorHandler> gSendError{nullptr};
std::atomic<HALSIM_SendConsoleLineHandler> gSendConsoleLine{nullptr};

// Keeps a message's lines together when several threads print.
std::mutex& printLock() {
  static std::mutex* const instance = new std::mutex;
  return *instance;
}

int textLength(const HalString* text) {
  return text != nullptr && text->str != nullptr ? static_cast<int>(text->len) : 0;
}
const char* textOf(const HalString* text) {
  return text != nullptr && text->str != nullptr ? text->str : "";
}

}  // namespace

extern "C" {

const char* HAL_GetErrorMessage(int32_t code) {
  switch (code) {
    case 0: return "";
    case HAL_ERR_CANReceiveTimeout: return "CAN receive timed out";
    case HAL_ERR_ParameterOutOfRange: return "Parameter out of range";
    case HAL_ERR_HandleError: return "Invalid handle";
    case HAL_ERR_NoAvailableResources: return "No available resources";
    case HAL_ERR_CANMessageNotFound: return "No CAN message found";
    case HAL_ERR_CANInvalidBuffer: return "Invalid CAN buffer: the bus cannot carry this frame";
    case HAL_ERR_CANBufferOverrun: return "CAN buffer overrun";
    case HAL_ERR_CANSessionOverrun: return "CAN stream session overrun: frames were dropped";
    default: return "Unknown status";
  }
}

int32_t HAL_SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                      const HalString* location, const HalString* callStack, HAL_Bool printMsg) {
  if (const HALSIM_SendErrorHandler handler = gSendError.load()) {
    return handler(isError, errorCode, details, location, callStack, printMsg);
  }
  if (!printMsg) return 0;
  std::lock_guard lock(printLock());
  std::fprintf(stderr, "%s %" PRId32 ": %.*s\n", isError ? "Error" : "Warning", errorCode,
               textLength(details), textOf(details));
  if (textLength(location) != 0) {
    std::fprintf(stderr, "  at %.*s\n", textLength(location), textOf(location));
  }
  if (textLength(callStack) != 0) {
    std::fprintf(stderr, "%.*s\n", textLength(callStack), textOf(callStack));
  }
  return 0;
}

int32_t HAL_SendConsoleLine(const HalString* line) {
  if (const HALSIM_SendConsoleLineHandler handler = gSendConsoleLine.load()) {
    return handler(line);
  }
  std::lock_guard lock(printLock());
  std::fprintf(stdout, "%.*s\n", textLength(line), textOf(line));
  std::fflush(stdout);
  return 0;
}

void HALSIM_SetSendError(HALSIM_SendErrorHandler handler) { gSendError = handler; }
void HALSIM_SetSendConsoleLine(HALSIM_SendConsoleLineHandler handler) {
  gSendConsoleLine = handler;
}

}  // extern "C"
