// Whether the HAL is initialised, and how the substitute fails where the
// framework would crash or hang: one line on standard error naming the call
// and the rule it broke, then abort.
//
// On the framework, the objects behind nearly every HAL_ and HALSIM_ call
// exist only after HAL_Initialize: called before, they crash. So each such
// call here starts with ZYNHOST_REQUIRE_INITIALIZED(), which aborts with
// "<call> called before HAL_Initialize". The exceptions:
//   - HAL_Initialize itself, which may be called again and returns true;
//   - HAL_CreateNotifier and HAL_CreateSimDevice, which initialise the HAL
//     themselves, as the framework's do;
//   - reading the clock (HAL_GetMonotonicTime; wpi::util::Now belongs to
//     wpiutil and reads its own plain clock until then);
//   - HAL_GetErrorMessage, a table of texts that needs no state.
#pragma once

// Kept out of the library's exports where the binary format has symbol
// visibility (ELF); a DLL exports only what its export table lists.
#if defined(_WIN32)
#define ZYNHOST_HIDDEN
#else
#define ZYNHOST_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace zynhost {

// Prints "<call> <rule>" as one line on standard error and aborts.
[[noreturn]] ZYNHOST_HIDDEN void Fail(const char* call, const char* rule);

// Aborts with "<call> called before HAL_Initialize" unless the HAL is
// initialised.
ZYNHOST_HIDDEN void RequireInitialized(const char* call);

// Initialises the HAL if it is not yet: HAL_Initialize, and the calls that
// initialise it themselves.
ZYNHOST_HIDDEN void EnsureInitialized();

}  // namespace zynhost

#define ZYNHOST_REQUIRE_INITIALIZED() ::zynhost::RequireInitialized(__func__)
