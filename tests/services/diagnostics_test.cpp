// Errors, warnings, console lines and the translation of host statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "MockHal.h"
#include "PrintAs.h"
#include "SimBusTest.h"

namespace zyntest {
namespace {

using testing::_;
using testing::Eq;
using testing::Field;
using testing::Pointee;
using testing::Return;

struct Translation {
  int32_t status;
  int32_t result;
};
ZYN_PRINT_PARAM_AS(Translation, param.status)

class TranslateStatus : public MockHalTest, public testing::WithParamInterface<Translation> {};

// Only exact matches translate: 0 to 0, -1154 to 2, -35007 to 17. Their neighbours on either side,
// the positive mirrors and both int32 extremes all give 4.
TEST_P(TranslateStatus, MapsHostStatusesToResultCodes) {
  EXPECT_EQ(driver().translateStatus(GetParam().status), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranslateStatus,
    testing::Values(Translation{0, 0}, Translation{-1154, 2}, Translation{-1153, 4},
                    Translation{-1155, 4}, Translation{-35007, 17}, Translation{-35006, 4},
                    Translation{-35008, 4}, Translation{1, 4}, Translation{-1, 4},
                    Translation{1154, 4}, Translation{35007, 4}, Translation{INT32_MIN, 4},
                    Translation{INT32_MAX, 4}),
    [](const auto& info) {
      // Test names allow no minus sign, so it is spelled out. The status is widened to int64_t
      // before negating because -INT32_MIN overflows int32_t.
      const int32_t s = info.param.status;
      return (s < 0 ? "minus" + std::to_string(-static_cast<int64_t>(s)) : std::to_string(s));
    });

struct DiagnosticCase {
  const char* name;
  bool isError;
  int32_t code;
  // A null here is expected to reach the host as empty text.
  const char* details;  // may be null
  bool print;
};
ZYN_PRINT_PARAM_AS(DiagnosticCase, param.name)

class SendDiagnostics : public MockHalTest, public testing::WithParamInterface<DiagnosticCase> {};

// Errors and warnings go through the same host call. Only the first argument differs (1 for an
// error), location and call stack are always empty, and print is passed as 1 or 0.
TEST_P(SendDiagnostics, HandTheHostSixArgumentsInOrder) {
  const DiagnosticCase d = GetParam();
  const std::string expectedText = d.details != nullptr ? d.details : "";
  EXPECT_CALL(hal, SendError(d.isError ? 1 : 0, d.code, HalText(expectedText), HalText(""),
                             HalText(""), d.print ? 1 : 0))
      .WillOnce([&](HAL_Bool, int32_t, const HalString* details, const HalString* location,
                    const HalString* callStack, HAL_Bool) {
        // The caller's text is measured, not copied.
        if (d.details != nullptr) {
          EXPECT_EQ(details->str, d.details);
        }
        EXPECT_EQ(location->len, 0u);
        EXPECT_EQ(callStack->len, 0u);
        return 321;
      });
  // Whatever the host returns (321 here) must come back unchanged from either method.
  const int32_t result = d.isError ? driver().sendError(d.code, d.details, d.print)
                                   : driver().sendWarning(d.code, d.details, d.print);
  EXPECT_EQ(result, 321);
}

// The cases cover printed and quiet calls, empty and null details, and both int32 extremes as
// codes.
INSTANTIATE_TEST_SUITE_P(
    Table, SendDiagnostics,
    testing::Values(DiagnosticCase{"errorPrinted", true, -5, "abc", true},
                    DiagnosticCase{"warningPrinted", false, -5, "abc", true},
                    DiagnosticCase{"errorQuiet", true, 44050, "overrun on bus 0", false},
                    DiagnosticCase{"warningEmptyDetails", false, 0, "", false},
                    DiagnosticCase{"errorNullDetails", true, INT32_MIN, nullptr, true},
                    DiagnosticCase{"warningNullDetails", false, INT32_MAX, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The host's result is handed back as is, even a negative one (-9).
TEST_F(MockHalTest, ConsoleLinePassesTheCallersTextAndTheHostResult) {
  const char* line = "robot ready";
  EXPECT_CALL(hal, SendConsoleLine(HalText("robot ready")))
      .WillOnce([line](const HalString* text) {
        EXPECT_EQ(text->str, line);
        return -9;
      });
  EXPECT_EQ(driver().sendConsoleLine(line), -9);

  // A null line reaches the host as empty text rather than being skipped.
  EXPECT_CALL(hal, SendConsoleLine(HalText(""))).WillOnce(Return(0));
  EXPECT_EQ(driver().sendConsoleLine(nullptr), 0);
}

// Includes an unassigned code (12345), so unknown codes must also give the host's own text.
TEST_F(MockHalTest, ErrorMessageIsTheHostsOwnText) {
  for (int32_t code : {0, -1154, -1098, 44050, 12345}) {
    EXPECT_EQ(driver().getErrorMessage(code), HAL_GetErrorMessage(code)) << code;
  }
}

// --- through the host to the simulation's handlers

class DiagnosticsOnSimBusTest : public SimBusTest {};

// The messages reach the recorder in call order. The null details of the error arrive as "", and
// the print flags arrive as given.
TEST_F(DiagnosticsOnSimBusTest, EveryMessageArrivesInOrder) {
  driver().sendConsoleLine("hello");
  driver().sendWarning(-1154, "device 3 timed out", true);
  driver().sendError(-1098, nullptr, false);
  const auto messages = diagnostics.all();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].kind, Diagnostic::Kind::kConsoleLine);
  EXPECT_EQ(messages[0].details, "hello");
  EXPECT_EQ(messages[1].kind, Diagnostic::Kind::kWarning);
  EXPECT_EQ(messages[1].code, -1154);
  EXPECT_EQ(messages[1].details, "device 3 timed out");
  EXPECT_TRUE(messages[1].printed);
  EXPECT_EQ(messages[2].kind, Diagnostic::Kind::kError);
  EXPECT_EQ(messages[2].details, "");
  EXPECT_FALSE(messages[2].printed);
}

}  // namespace
}  // namespace zyntest
