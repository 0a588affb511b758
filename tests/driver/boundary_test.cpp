// No exception may unwind from the driver into the caller's frames, which
// may be C. Whatever a host throws ends in a clean terminate inside the
// driver instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "MockHal.h"
#include "PrintAs.h"

namespace zyntest {
namespace {

using testing::_;
using testing::Throw;

struct ThrowingHostCase {
  const char* name;
  // Makes the mock host throw on the call the slot makes, then calls it.
  std::function<void(MockHal&, ZYNLibDriver&)> run;
};
ZYN_PRINT_PARAM_AS(ThrowingHostCase, param.name)

class ThrowingHost : public MockHalTest, public testing::WithParamInterface<ThrowingHostCase> {};

TEST_P(ThrowingHost, EndsInTerminateInsideTheDriver) {
  // The exception stops at the driver, which ends the process: it never
  // reaches the test that called the slot.
  EXPECT_DEATH(GetParam().run(hal, driver()), "terminate called");
}

const std::runtime_error kHostFailure("host failure");

INSTANTIATE_TEST_SUITE_P(
    Slots, ThrowingHost,
    testing::Values(
        ThrowingHostCase{
            "send",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, CanSendMessage(_, _, _, _, _)).WillOnce(Throw(kHostFailure));
              int32_t status = 0;
              d.canSendMessage(0, 1, nullptr, 0, 0, &status);
            }},
        ThrowingHostCase{
            "receive",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, CanReceiveMessage(_, _, _, _)).WillOnce(Throw(kHostFailure));
              const uint32_t id = 1;
              uint8_t data[64];
              uint8_t length = 0;
              uint64_t stamp = 0;
              int32_t status = 0;
              d.canReceiveMessageWithTimeout(0, &id, 0, data, &length, &stamp, 10, &status);
            }},
        ThrowingHostCase{
            "streamOpen",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, CanOpenStreamSession(_, _, _, _, _)).WillOnce(Throw(kHostFailure));
              int32_t status = 0;
              d.canOpenStreamSession(0, 0, 0, 4, &status);
            }},
        ThrowingHostCase{"consoleLine",
                         [](MockHal& hal, ZYNLibDriver& d) {
                           EXPECT_CALL(hal, SendConsoleLine(_)).WillOnce(Throw(kHostFailure));
                           d.sendConsoleLine("hello");
                         }},
        ThrowingHostCase{
            "warning",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, SendError(_, _, _, _, _, _)).WillOnce(Throw(kHostFailure));
              d.sendWarning(-1154, "late", true);
            }},
        // Slots whose host call may be their last instruction: on Windows
        // the unwinder takes a return address at an epilogue for the
        // epilogue, and must still find the driver's frame.
        ThrowingHostCase{
            "error",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, SendError(_, _, _, _, _, _)).WillOnce(Throw(kHostFailure));
              d.sendError(-1154, "late", false);
            }},
        ThrowingHostCase{
            "zeroedFrame",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, CanSendMessage(_, _, _, _, _)).WillOnce(Throw(kHostFailure));
              int32_t status = 0;
              d.canSendZeroedFrame(0, 1, 2, 0, &status);
            }},
        ThrowingHostCase{
            "newMessage",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, CanReceiveMessage(_, _, _, _)).WillOnce(Throw(kHostFailure));
              uint8_t data[64];
              uint8_t length = 0;
              uint64_t stamp = 0;
              int32_t status = 0;
              d.canReceiveNewMessage(0, 1, data, &length, &stamp, &status);
            }},
        ThrowingHostCase{
            "streamClose",
            [](MockHal& hal, ZYNLibDriver& d) {
              EXPECT_CALL(hal, CanOpenStreamSession(_, _, _, _, _)).WillOnce(testing::Return(7));
              EXPECT_CALL(hal, CanCloseStreamSession(_)).WillOnce(Throw(kHostFailure));
              int32_t status = 0;
              const uint32_t session = d.canOpenStreamSession(0, 0, 0, 4, &status);
              d.canCloseStreamSession(session);
            }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyntest
