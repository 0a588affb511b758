// HalPrinters.h - how zynsim has the HAL print its errors, warnings and
// console lines (HALSIM_SetSendError, HALSIM_SetSendConsoleLine), so that
// they go where the rest of its output goes and --quiet holds back only what
// it should:
//
//   kAsTheHalDoes     the HAL's own printing: console lines on standard
//                     output, errors and warnings on standard error
//   kToStandardError  everything on standard error, as the HAL prints it
//                     ("Warning at LOCATION: DETAILS", or DETAILS alone),
//                     for "--log -", where standard output holds the log
//   kQuiet            no console lines; an error or warning only when its
//                     sender asked for it to be printed (printMsg), which
//                     the caller zynsim plays does not under --quiet - so
//                     what is left is what the driver itself has to say,
//                     such as a bus trace that writes nothing
//
// Used by zynsim's main.
#pragma once

namespace zynsim {

enum class HalPrinting { kAsTheHalDoes, kToStandardError, kQuiet };

// Sets the HAL's handlers for `printing`.
void SetHalPrinting(HalPrinting printing);

}  // namespace zynsim
