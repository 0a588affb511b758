// Options.h - zynsim's command line.
//
// GNU style: "--cycles 10" and "--cycles=10" are the same; every option
// that takes a value refuses an empty one; a missing value is one error.
// UsageText is what --help prints. Used by zynsim's main; its tests parse
// command lines of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "BusLog.h"

namespace zynsim {

struct Options {
  std::optional<int64_t> cycles;  // unset: the scenario's own length, or the whole log
  bool quiet = false;
  bool realtime = false;
  bool help = false;
  std::string logPath;     // "-" is standard output
  std::string replayPath;  // "-" is standard input
  std::string library;
  BusNames busNames;  // --bus NAME=N
};

inline constexpr int64_t kMaxCycles = 10'000'000;

// The options of `argv`, or the one message that says what is wrong with
// them (without the program's name). Stops at --help.
std::variant<Options, std::string> ParseOptions(int argc, const char* const* argv,
                                                const std::string& defaultLibrary);

std::string UsageText(const std::string& defaultLibrary);

}  // namespace zynsim
