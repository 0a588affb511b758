// Errors, warnings and console lines routed to the host, and the translation
// of host statuses into the caller's result codes.
#include <cstring>

#include "ZynLibWpiDriver.h"

namespace zynlib {
namespace {

// A view of the caller's text, measured once and not copied. A null text is
// handed on as the empty text.
HalString textOf(const char* text) {
  if (text == nullptr) return HalString{"", 0};
  return HalString{text, std::strlen(text)};
}

int32_t sendDiagnostic(HAL_Bool isError, int32_t code, const char* details, bool printMessage) {
  const HalString detailsText = textOf(details);
  const HalString location = textOf("");
  const HalString callStack = textOf("");
  return HAL_SendError(isError, code, &detailsText, &location, &callStack,
                       static_cast<HAL_Bool>(printMessage));
}

}  // namespace

const char* ZynLibWpiDriver::getErrorMessage(int32_t code) noexcept { return HAL_GetErrorMessage(code); }

int32_t ZynLibWpiDriver::sendError(int32_t code, const char* details, bool printMessage) noexcept {
  return sendDiagnostic(1, code, details, printMessage);
}

int32_t ZynLibWpiDriver::sendWarning(int32_t code, const char* details, bool printMessage) noexcept {
  return sendDiagnostic(0, code, details, printMessage);
}

int32_t ZynLibWpiDriver::sendConsoleLine(const char* line) noexcept {
  const HalString text = textOf(line);
  return HAL_SendConsoleLine(&text);
}

int32_t ZynLibWpiDriver::translateStatus(int32_t status) noexcept {
  if (status == HAL_ERR_CANBufferOverrun) return 17;
  if (status == HAL_ERR_CANReceiveTimeout) return 2;
  return status != 0 ? 4 : 0;
}

}  // namespace zynlib
