/*
 * Turns zynsim's command line into Options, or into a message saying what is wrong. ParseOptions
 * looks each argument up in kOptions to learn whether it takes a value, finds that value after '='
 * or in the next argument, and hands name and value to apply(), which checks and stores it; the
 * first error ends parsing. --help stops parsing at once, and a --bus without --replay is refused
 * only after every argument is read. UsageText returns the help text with the default library
 * filled in.
 */
#include "Options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace zynsim {
namespace {

enum class Takes { kNothing, kValue };

struct Known {
  std::string_view name;
  Takes takes;
};

// Each option the parser knows and whether it takes a value; a name absent here is reported as
// unknown before apply() sees it.
constexpr Known kOptions[] = {
    {"--help", Takes::kNothing},     {"-h", Takes::kNothing},      {"--quiet", Takes::kNothing},
    {"--realtime", Takes::kNothing}, {"--cycles", Takes::kValue},  {"--log", Takes::kValue},
    {"--replay", Takes::kValue},     {"--library", Takes::kValue}, {"--bus", Takes::kValue},
};

// The whole text must be one number in int64_t range: "12x", "" and "99999999999999999999" all
// give nullopt.
std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t n = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), n);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// Applies one option and its value; returns what is wrong, or "".
std::string apply(std::string_view name, std::string_view value, Options& options) {
  if (name == "--help" || name == "-h") {
    options.help = true;
  } else if (name == "--quiet") {
    options.quiet = true;
  } else if (name == "--realtime") {
    options.realtime = true;
  } else if (name == "--cycles") {
    const auto n = wholeNumber(value);
    // "0", "-3" and "1e3" are refused, as is anything above kMaxCycles.
    if (!n || *n < 1 || *n > kMaxCycles) {
      return "--cycles takes a whole number from 1 to " + std::to_string(kMaxCycles) + ", not '" +
             candump::Excerpt(value) + "'";
    }
    options.cycles = *n;
  } else if (name == "--log") {
    options.logPath = value;
  } else if (name == "--replay") {
    options.replayPath = value;
  } else if (name == "--library") {
    options.library = value;
  } else if (name == "--bus") {
    // Splits at the last '=', so "my=can=1" hands busNames interface "my=can" and bus 1, while
    // "=1" (nothing before it) and "can0" (no '=') are refused.
    const size_t equals = value.rfind('=');
    const auto bus =
        equals == std::string_view::npos ? std::nullopt : wholeNumber(value.substr(equals + 1));
    if (!bus || equals == 0) {
      return "--bus takes INTERFACE=BUS, such as --bus any=0, not '" + candump::Excerpt(value) +
             "'";
    }
    try {
      options.busNames.map(std::string(value.substr(0, equals)), *bus);
    } catch (const std::invalid_argument& e) {
      return "--bus " + candump::Excerpt(value) + ": " + e.what();
    }
  }
  return "";
}

}  // namespace

std::variant<Options, std::string> ParseOptions(int argc, const char* const* argv,
                                                const std::string& defaultLibrary) {
  Options options;
  options.library = defaultLibrary;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const size_t equals = arg.find('=');
    // Only a long option may carry "=VALUE"; "-h=1" is looked up whole and so is unknown.
    const bool long_ = arg.substr(0, 2) == "--";
    const std::string_view name = long_ ? arg.substr(0, equals) : arg;
    const Known* known = nullptr;
    for (const Known& k : kOptions) {
      // Option names are unique, so at most one entry matches.
      if (k.name == name) known = &k;
    }
    if (known == nullptr) {
      if (!arg.empty() && arg.front() == '-') {
        return "unknown option '" + candump::Excerpt(arg) + "' (see --help)";
      }
      return "unexpected argument '" + candump::Excerpt(arg) + "' (see --help)";
    }
    std::string_view value;
    if (known->takes == Takes::kNothing) {
      if (long_ && equals != std::string_view::npos) {
        return std::string(name) + " takes no value";
      }
    } else if (long_ && equals != std::string_view::npos) {
      // A value may come as "--log=FILE" or as the next argument; the next argument is taken even
      // if it starts with '-', so "--log --quiet" names a file "--quiet".
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return std::string(name) + " needs a value";
    }
    // Both "--log=" and an empty next argument are refused here, before apply().
    if (known->takes == Takes::kValue && value.empty()) {
      return std::string(name) + " needs a value, not an empty one";
    }
    if (std::string error = apply(name, value, options); !error.empty()) return error;
    // Arguments after --help are not checked, so "--help --bogus" still shows the help, while
    // "--bogus --help" fails.
    if (options.help) break;
  }
  // Checked after the loop so that --bus may come before --replay on the command line.
  if (!options.help && !options.busNames.empty() && options.replayPath.empty()) {
    return "--bus names the bus of an interface in a replayed log: it needs --replay";
  }
  return options;
}

std::string UsageText(const std::string& defaultLibrary) {
  return "usage: zynsim [options]\n"
         "\n"
         "Runs ZYNLibWpi on a simulated robot and prints the CAN traffic in the\n"
         "candump log format, then a summary per device. It uses only the\n"
         "framework's API, so it runs on the framework's own libwpiHal.so and\n"
         "libwpiutil.so too (put their folder on LD_LIBRARY_PATH).\n"
         "\n"
         "  --cycles N        run N control cycles of 20 ms (default: 150, or the\n"
         "                    whole replayed log)\n"
         "  --log FILE        also write the traffic to FILE as a candump log;\n"
         "                    '-' writes it to standard output, and the rest of the\n"
         "                    output goes to standard error\n"
         "  --replay FILE     feed a candump log into the bus instead of the\n"
         "                    built-in devices ('-' reads standard input); the\n"
         "                    first frame lands on the first cycle\n"
         "  --bus NAME=N      replay interface NAME on bus N (0 to 4); canN, vcanN\n"
         "                    and slcanN are bus N without it (with --replay only)\n"
         "  --realtime        run at wall-clock pace instead of fast-forward\n"
         "  --quiet           print only the HAL's path and the summary (and warnings\n"
         "                    that data is being lost)\n"
         "  --library PATH    the libZYNLibWpi.so to load (default: " +
         defaultLibrary +
         ")\n"
         "  --help            show this text\n"
         "\n"
         "The first line names the libwpiHal.so the run uses.\n"
         "\n"
         "Environment:\n"
         "  ZYNLIBWPI_CANLOG  a file for the driver's own bus trace, a candump log of\n"
         "                    every frame it sends or hands out; the file is\n"
         "                    overwritten. zynsim refuses to run when it names the\n"
         "                    replayed log, the --log file, standard output or\n"
         "                    standard error.\n"
         "\n"
         "Ctrl-C (SIGINT) or SIGTERM ends the run after its current cycle: the logs\n"
         "keep whole lines and the summary is printed.\n"
         "\n"
         "Exit status: 0 on success, 1 when the run failed (a library that does not\n"
         "load, output that could not be written, a replay that replayed nothing),\n"
         "2 for a bad command line or a log that is refused, 130 after SIGINT and\n"
         "143 after SIGTERM.\n";
}

}  // namespace zynsim
