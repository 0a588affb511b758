// Notes.h - what zynsim has to say between the traffic: comment lines
// ("# Arm motor drops off the bus") from the demo robot, the caller's polling
// and the replay.
//
// The notes go to a sink: zynsim's main prints each as "# TEXT" (or nothing
// with --quiet); a test keeps them to look at.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

// The C99 printf that std::vsnprintf is on every platform (on MinGW-w64
// with __USE_MINGW_ANSI_STDIO, as the Windows build sets), for the
// compiler's format checks.
#if defined(__MINGW32__)
#define ZYNSIM_PRINTF_FORMAT gnu_printf
#else
#define ZYNSIM_PRINTF_FORMAT printf
#endif

namespace zynsim {

class Notes {
 public:
  using Sink = std::function<void(const std::string&)>;

  explicit Notes(Sink sink) : sink_(std::move(sink)) {}

  // One note, formatted as by printf.
  __attribute__((format(ZYNSIM_PRINTF_FORMAT, 2, 3))) void operator()(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (sink_) sink_(text);
  }

 private:
  Sink sink_;
};

}  // namespace zynsim
