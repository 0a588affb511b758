/*
 * Installs the HAL's print handlers for each HalPrinting mode; the handlers turn the HAL's string
 * arguments into text and write them as lines on standard error or drop them.
 */
#include "HalPrinters.h"

#include <cstdio>
#include <string>

#include "HalApi.h"

namespace zynsim {
namespace {

// Copies by length, so the text needs no terminator; a null string or null text gives an empty
// one.
std::string textOf(const HalString* s) {
  return s != nullptr && s->str != nullptr ? std::string(s->str, s->len) : std::string();
}

int32_t printNothing(const HalString*) { return 0; }

int32_t printToStandardError(const HalString* line) {
  std::fprintf(stderr, "%s\n", textOf(line).c_str());
  return 0;
}

// As the framework prints them: "Warning at LOCATION: DETAILS", or DETAILS
// alone without a location.
int32_t printErrorToStandardError(HAL_Bool isError, int32_t, const HalString* details,
                                  const HalString* location, const HalString*, HAL_Bool) {
  const std::string where = textOf(location);
  // Without a location only the details are printed, with no Error or Warning word.
  if (where.empty()) {
    std::fprintf(stderr, "%s\n", textOf(details).c_str());
  } else {
    std::fprintf(stderr, "%s at %s: %s\n", isError ? "Error" : "Warning", where.c_str(),
                 textOf(details).c_str());
  }
  return 0;
}

int32_t printAskedErrorToStandardError(HAL_Bool isError, int32_t code, const HalString* details,
                                       const HalString* location, const HalString* callStack,
                                       HAL_Bool printMsg) {
  // A zero printMsg drops the message; any other value prints it as printErrorToStandardError
  // does.
  if (printMsg == 0) return 0;
  return printErrorToStandardError(isError, code, details, location, callStack, printMsg);
}

}  // namespace

void SetHalPrinting(HalPrinting printing) {
  switch (printing) {
    case HalPrinting::kAsTheHalDoes:
      // Installs nothing, leaving whichever handlers the HAL already has.
      break;
    case HalPrinting::kToStandardError:
      HALSIM_SetSendConsoleLine(&printToStandardError);
      HALSIM_SetSendError(&printErrorToStandardError);
      break;
    case HalPrinting::kQuiet:
      HALSIM_SetSendConsoleLine(&printNothing);
      HALSIM_SetSendError(&printAskedErrorToStandardError);
      break;
  }
}

}  // namespace zynsim
