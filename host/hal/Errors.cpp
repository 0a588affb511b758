// Errors, warnings and console lines, and the texts of statuses. The
// simulation may take them over with handlers of its own; otherwise errors
// and warnings go to standard error, and console lines to standard output.
//
// The framework's rules kept here:
//   - The default printing of HAL_SendError ignores `printMsg`: it always
//     prints, unless the repeat rule below holds the message back.
//   - An error prints as "Error at LOCATION: DETAILS", a warning as
//     "Warning at LOCATION: DETAILS"; with an empty location, just DETAILS.
//     A call stack, when given, follows on a line of its own. The code is
//     not shown.
//   - The last 5 detail texts printed are remembered: the same text is
//     printed again only once one second of the simulated clock has passed
//     since it was last printed. A new text takes the place of the one
//     printed longest ago.
//   - HAL_GetErrorMessage has texts of its own, such as "HAL: CAN Receive
//     has Timed Out" for -1154; codes it does not know, 44050 among them,
//     give "Unknown error status".
//   - A handler set with HALSIM_SetSendError gets every message as it comes,
//     with no printing and no repeat rule.
//   - Every call but HAL_GetErrorMessage needs an initialised HAL.
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "HalApi.h"
#include "HalState.h"

namespace {

std::atomic<HALSIM_SendErrorHandler> gSendError{nullptr};
std::atomic<HALSIM_SendConsoleLineHandler> gSendConsoleLine{nullptr};

constexpr uint64_t kRepeatAfterMicros = 1'000'000;

// The texts printed last, and when.
struct Printed {
  std::string details;
  uint64_t at = 0;
  bool used = false;
};

struct Printing {
  // Keeps a message's lines together when several threads print.
  std::mutex mutex;
  std::array<Printed, 5> recent;

  // Whether `details` may be printed at `now`; if so, remembers it.
  bool admit(const std::string& details, uint64_t now) {
    for (Printed& p : recent) {
      if (!p.used || p.details != details) continue;
      if (now - p.at < kRepeatAfterMicros) return false;
      p.at = now;
      return true;
    }
    Printed* oldest = &recent[0];
    for (Printed& p : recent) {
      if (!p.used) {
        oldest = &p;
        break;
      }
      if (p.at < oldest->at) oldest = &p;
    }
    *oldest = Printed{details, now, true};
    return true;
  }
};

Printing& printing() {
  static Printing* const instance = new Printing;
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
    case HAL_ERR_CANReceiveTimeout: return "HAL: CAN Receive has Timed Out";
    case HAL_ERR_ParameterOutOfRange: return "HAL: A parameter is out of range";
    case HAL_ERR_HandleError: return "HAL: A handle parameter was passed incorrectly";
    case HAL_ERR_NoAvailableResources: return "HAL: No available resources to allocate";
    case HAL_ERR_CANMessageNotFound: return "CAN: Message not found";
    case HAL_ERR_CANInvalidBuffer: return "CAN: Invalid buffer";
    case HAL_ERR_CANBufferOverrun: return "HAL: CAN output buffer overrun";
    default: return "Unknown error status";
  }
}

int32_t HAL_SendError(HAL_Bool isError, int32_t errorCode, const HalString* details,
                      const HalString* location, const HalString* callStack, HAL_Bool printMsg) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (const HALSIM_SendErrorHandler handler = gSendError.load()) {
    return handler(isError, errorCode, details, location, callStack, printMsg);
  }
  const std::string text(textOf(details), static_cast<size_t>(textLength(details)));
  Printing& p = printing();
  std::lock_guard lock(p.mutex);
  if (!p.admit(text, HAL_GetMonotonicTime())) return 0;
  if (textLength(location) != 0) {
    std::fprintf(stderr, "%s at %.*s: %.*s\n", isError ? "Error" : "Warning", textLength(location),
                 textOf(location), textLength(details), textOf(details));
  } else {
    std::fprintf(stderr, "%.*s\n", textLength(details), textOf(details));
  }
  if (textLength(callStack) != 0) {
    std::fprintf(stderr, "%.*s\n", textLength(callStack), textOf(callStack));
  }
  return 0;
}

int32_t HAL_SendConsoleLine(const HalString* line) {
  ZYNHOST_REQUIRE_INITIALIZED();
  if (const HALSIM_SendConsoleLineHandler handler = gSendConsoleLine.load()) {
    return handler(line);
  }
  std::lock_guard lock(printing().mutex);
  std::fprintf(stdout, "%.*s\n", textLength(line), textOf(line));
  std::fflush(stdout);
  return 0;
}

void HALSIM_SetSendError(HALSIM_SendErrorHandler handler) {
  ZYNHOST_REQUIRE_INITIALIZED();
  gSendError = handler;
}

void HALSIM_SetSendConsoleLine(HALSIM_SendConsoleLineHandler handler) {
  ZYNHOST_REQUIRE_INITIALIZED();
  gSendConsoleLine = handler;
}

}  // extern "C"
