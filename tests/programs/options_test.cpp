// zynsim's command line, parsed without the process around it.
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "PrintAs.h"

namespace zyntest {
namespace {

// Passed as the default, so tests can tell a --library value apart from the default by comparing
// against this string.
constexpr char kDefaultLibrary[] = "/opt/lib/libZYNLibWpi.so";

// Puts a program name in front of the arguments, as argv carries one, and parses. The variant
// holds Options on success or else the whole refusal message.
std::variant<zynsim::Options, std::string> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zynsim");
  return zynsim::ParseOptions(static_cast<int>(args.size()), args.data(), kDefaultLibrary);
}

// On a refusal, this records a non-fatal failure with the message and returns default Options, so
// the calling test goes on checking.
zynsim::Options accepted(std::vector<const char*> args) {
  auto result = parse(std::move(args));
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "refused: " << *error;
    return {};
  }
  return std::get<zynsim::Options>(result);
}

TEST(OptionsTest, NoneGiveTheDemoRobotForItsOwnLength) {
  // With no arguments, no option is set except the library, which takes the default passed to the
  // parser.
  const zynsim::Options o = accepted({});
  EXPECT_FALSE(o.cycles.has_value());
  EXPECT_FALSE(o.quiet);
  EXPECT_FALSE(o.realtime);
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.logPath, "");
  EXPECT_EQ(o.replayPath, "");
  EXPECT_EQ(o.library, kDefaultLibrary);
}

TEST(OptionsTest, AValueMayFollowAsTheNextWordOrAfterAnEqualsSign) {
  // Both spellings must give the same Options, option for option.
  for (const auto& args : std::vector<std::vector<const char*>>{
           {"--cycles", "10", "--log", "out.log", "--replay", "in.log", "--library", "lib.so"},
           {"--cycles=10", "--log=out.log", "--replay=in.log", "--library=lib.so"}}) {
    const zynsim::Options o = accepted(args);
    EXPECT_EQ(o.cycles, 10);
    EXPECT_EQ(o.logPath, "out.log");
    EXPECT_EQ(o.replayPath, "in.log");
    EXPECT_EQ(o.library, "lib.so");
  }
}

TEST(OptionsTest, FlagsAndDashes) {
  // "-" is taken as a plain value for --log and --replay, not as an option.
  const zynsim::Options o = accepted({"--quiet", "--realtime", "--log", "-", "--replay", "-"});
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.realtime);
  EXPECT_EQ(o.logPath, "-");
  EXPECT_EQ(o.replayPath, "-");
  // Only the first "=" separates the name from the value. Later ones stay in the value.
  EXPECT_EQ(accepted({"--log=a=b"}).logPath, "a=b");
}

TEST(OptionsTest, HelpStopsTheParsing) {
  // Once --help is seen, later words are not checked, so --nonsense causes no refusal.
  EXPECT_TRUE(accepted({"--help", "--nonsense"}).help);
  EXPECT_TRUE(accepted({"-h"}).help);
  // The usage text names the default library it is given.
  EXPECT_NE(zynsim::UsageText(kDefaultLibrary).find(kDefaultLibrary), std::string::npos);
}

TEST(OptionsTest, BusNamesMapInterfacesOfAReplay) {
  // A mapped name gives its bus, and an unmapped canN name still gives N. --replay is given
  // because --bus is refused without it.
  const zynsim::Options o = accepted({"--bus", "any=3", "--bus=slcan7=1", "--replay", "x.log"});
  EXPECT_EQ(o.busNames.busOf("any"), 3);
  EXPECT_EQ(o.busNames.busOf("slcan7"), 1);
  EXPECT_EQ(o.busNames.busOf("can2"), 2);
}

// One refused command line and the exact message it must produce.
struct Refusal {
  std::vector<const char*> args;
  const char* message;  // the whole message
};
// Uses the message to print a Refusal parameter in test output.
ZYN_PRINT_PARAM_AS(Refusal, param.message)

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithOneMessage) {
  // The parse must fail, and the message must match as a whole, not merely contain the text.
  const auto result = parse(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), GetParam().message);
}

// The refusals tell a missing value apart from an empty one. --cycles takes the next word even
// when it looks like an option, and the range is 1 to 10000000 with no exponent form. A bus must
// be from 0 to 4, and an out-of-range bus is echoed as written, even past 32 bits.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Refused,
    testing::Values(
        Refusal{{"--cycles"}, "--cycles needs a value"}, Refusal{{"--log"}, "--log needs a value"},
        Refusal{{"--quiet", "--replay"}, "--replay needs a value"},
        Refusal{{"--log", ""}, "--log needs a value, not an empty one"},
        Refusal{{"--log="}, "--log needs a value, not an empty one"},
        Refusal{{"--replay", ""}, "--replay needs a value, not an empty one"},
        Refusal{{"--library="}, "--library needs a value, not an empty one"},
        Refusal{{"--bus", ""}, "--bus needs a value, not an empty one"},
        Refusal{{"--cycles", ""}, "--cycles needs a value, not an empty one"},
        Refusal{{"--cycles", "0"}, "--cycles takes a whole number from 1 to 10000000, not '0'"},
        Refusal{{"--cycles=-3"}, "--cycles takes a whole number from 1 to 10000000, not '-3'"},
        Refusal{{"--cycles", "10000001"},
                "--cycles takes a whole number from 1 to 10000000, not '10000001'"},
        Refusal{{"--cycles", "1e3"}, "--cycles takes a whole number from 1 to 10000000, not '1e3'"},
        Refusal{{"--cycles", "--quiet"},
                "--cycles takes a whole number from 1 to 10000000, not '--quiet'"},
        Refusal{{"--quiet=yes"}, "--quiet takes no value"},
        Refusal{{"--realtime="}, "--realtime takes no value"},
        Refusal{{"--bus", "any=1"},
                "--bus names the bus of an interface in a replayed log: it needs --replay"},
        Refusal{{"--bus", "any"}, "--bus takes INTERFACE=BUS, such as --bus any=0, not 'any'"},
        Refusal{{"--bus", "=1"}, "--bus takes INTERFACE=BUS, such as --bus any=0, not '=1'"},
        Refusal{{"--bus", "any=x"}, "--bus takes INTERFACE=BUS, such as --bus any=0, not 'any=x'"},
        Refusal{{"--bus", "any=5"}, "--bus any=5: bus 5 is not one the HAL can address (0 to 4)"},
        Refusal{{"--bus", "any=-1"},
                "--bus any=-1: bus -1 is not one the HAL can address (0 to 4)"},
        Refusal{{"--bus", "any=99999999999"},
                "--bus any=99999999999: bus 99999999999 is not one the HAL can address (0 to 4)"},
        Refusal{{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        Refusal{{"-q"}, "unknown option '-q' (see --help)"},
        Refusal{{"robot.log"}, "unexpected argument 'robot.log' (see --help)"}));

}  // namespace
}  // namespace zyntest
