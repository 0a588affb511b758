// The substitute's CAN calls: each hands its arguments to every callback
// registered for its kind, in order, and decides nothing itself, as the
// framework's desktop simulation does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HalApi.h"

namespace zyntest {
namespace {

// Registers a callback for the test and cancels it afterwards.
class ScopedCallback {
 public:
  template <typename Callback>
  ScopedCallback(int32_t (*reg)(Callback, void*), void (*cancel)(int32_t), Callback callback,
                 void* param)
      : cancel_(cancel), uid_(reg(callback, param)) {}
  ~ScopedCallback() { cancel_(uid_); }
  ScopedCallback(const ScopedCallback&) = delete;
  ScopedCallback& operator=(const ScopedCallback&) = delete;
  int32_t uid() const { return uid_; }

 private:
  void (*cancel_)(int32_t);
  int32_t uid_;
};

using Calls = std::vector<std::string>;

void recordSend(const char* name, void* param, int32_t bus, uint32_t id, const HalFrame*,
                int32_t period, int32_t*) {
  static_cast<Calls*>(param)->push_back(std::string(name) + " " + std::to_string(bus) + " " +
                                        std::to_string(id) + " " + std::to_string(period));
}

void recordSendSecond(const char* name, void* param, int32_t bus, uint32_t id,
                      const HalFrame* frame, int32_t period, int32_t* status) {
  recordSend(name, param, bus, id, frame, period, status);
  static_cast<Calls*>(param)->back() += " second";
}

TEST(CanDispatchTest, EveryCallbackOfTheKindRunsInRegistrationOrder) {
  Calls calls;
  ScopedCallback a(HALSIM_RegisterCanSendMessageCallback, HALSIM_CancelCanSendMessageCallback,
                   HAL_CAN_SendMessageCallback{recordSend}, &calls);
  ScopedCallback b(HALSIM_RegisterCanSendMessageCallback, HALSIM_CancelCanSendMessageCallback,
                   HAL_CAN_SendMessageCallback{recordSendSecond}, &calls);
  HalFrame frame{};
  int32_t status = 0;
  HAL_CAN_SendMessage(2, 0x123, &frame, 5, &status);
  EXPECT_EQ(calls, (Calls{"SendMessage 2 291 5", "SendMessage 2 291 5 second"}));
  EXPECT_NE(a.uid(), b.uid());
}

TEST(CanDispatchTest, CancelledCallbacksAreNotCalledAndNullOnesAreRefused) {
  Calls calls;
  {
    ScopedCallback a(HALSIM_RegisterCanSendMessageCallback, HALSIM_CancelCanSendMessageCallback,
                     HAL_CAN_SendMessageCallback{recordSend}, &calls);
  }
  HalFrame frame{};
  int32_t status = 0;
  HAL_CAN_SendMessage(0, 1, &frame, 0, &status);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(HALSIM_RegisterCanSendMessageCallback(nullptr, nullptr), -1);
}

TEST(CanDispatchTest, ResetDropsEveryCallback) {
  Calls calls;
  HALSIM_RegisterCanSendMessageCallback(recordSend, &calls);
  HALSIM_ResetCanData();
  HalFrame frame{};
  int32_t status = 0;
  HAL_CAN_SendMessage(0, 1, &frame, 0, &status);
  EXPECT_TRUE(calls.empty());
}

// The HAL writes no status of its own: what the caller passed stays.
TEST(CanDispatchTest, WithoutCallbacksNothingChanges) {
  HalFrame frame{};
  int32_t status = -7;
  HAL_CAN_SendMessage(0, 1, &frame, 0, &status);
  EXPECT_EQ(status, -7);
  EXPECT_EQ(HAL_CAN_OpenStreamSession(0, 1, 2, 3, &status), 0);
  EXPECT_EQ(status, -7);
  HalStreamFrame records[1];
  uint32_t count = 42;
  HAL_CAN_ReadStreamSession(5, records, 1, &count, &status);
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(status, -7);
  HAL_CAN_CloseStreamSession(5);
}

TEST(CanDispatchTest, AnUnansweredReceiveReportsNoMessageAndLengthOneHundred) {
  HalTimedFrame frame{};
  int32_t status = 0;
  HAL_CAN_ReceiveMessage(0, 1, &frame, &status);
  EXPECT_EQ(status, HAL_ERR_CANMessageNotFound);
  EXPECT_EQ(frame.frame.length, 100);
}

void answerSome(const char* name, void*, int32_t, uint32_t id, HalTimedFrame* frame,
                int32_t* status) {
  EXPECT_STREQ(name, "ReceiveMessage");
  EXPECT_EQ(frame->frame.length, 100) << "set before the callbacks";
  if (id == 1) frame->frame.length = 3;  // a frame, status untouched
  if (id == 2) *status = -5;             // an error, length untouched
}

TEST(CanDispatchTest, AReceiveCountsAsAnsweredWhenTheLengthOrTheStatusChanged) {
  ScopedCallback fill(HALSIM_RegisterCanReceiveMessageCallback,
                      HALSIM_CancelCanReceiveMessageCallback,
                      HAL_CAN_ReceiveMessageCallback{answerSome}, nullptr);
  HalTimedFrame frame{};
  int32_t status = 0;
  HAL_CAN_ReceiveMessage(0, 1, &frame, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(frame.frame.length, 3);
  HAL_CAN_ReceiveMessage(0, 2, &frame, &status);
  EXPECT_EQ(status, -5);
  status = 0;
  HAL_CAN_ReceiveMessage(0, 3, &frame, &status);
  EXPECT_EQ(status, HAL_ERR_CANMessageNotFound);
}

void recordOpen(const char* name, void* p, int32_t* handle, int32_t, uint32_t, uint32_t,
                uint32_t max, int32_t*) {
  static_cast<Calls*>(p)->push_back(name);
  *handle = static_cast<int32_t>(max) + 1;
}
void recordRead(const char* name, void* p, int32_t, HalStreamFrame*, uint32_t, uint32_t* count,
                int32_t*) {
  static_cast<Calls*>(p)->push_back(name);
  *count = 1;
}
void recordClose(const char* name, void* p, int32_t) { static_cast<Calls*>(p)->push_back(name); }
void recordStatus(const char* name, void* p, int32_t, float*, uint32_t*, uint32_t*, uint32_t*,
                  uint32_t*, int32_t*) {
  static_cast<Calls*>(p)->push_back(name);
}

TEST(CanDispatchTest, OpenReturnsTheHandleTheCallbacksLeaveAndEachKindHasItsName) {
  Calls names;
  ScopedCallback open(HALSIM_RegisterCanOpenStreamCallback, HALSIM_CancelCanOpenStreamCallback,
                      HAL_CAN_OpenStreamSessionCallback{recordOpen}, &names);
  ScopedCallback read(HALSIM_RegisterCanReadStreamCallback, HALSIM_CancelCanReadStreamCallback,
                      HAL_CAN_ReadStreamSessionCallback{recordRead}, &names);
  ScopedCallback close(HALSIM_RegisterCanCloseStreamCallback, HALSIM_CancelCanCloseStreamCallback,
                       HAL_CAN_CloseStreamSessionCallback{recordClose}, &names);
  ScopedCallback status(HALSIM_RegisterCanGetCANStatusCallback,
                        HALSIM_CancelCanGetCANStatusCallback,
                        HAL_CAN_GetCANStatusCallback{recordStatus}, &names);
  int32_t st = 0;
  EXPECT_EQ(HAL_CAN_OpenStreamSession(0, 0, 0, 41, &st), 42);
  HalStreamFrame records[1];
  uint32_t count = 0;
  HAL_CAN_ReadStreamSession(42, records, 1, &count, &st);
  EXPECT_EQ(count, 1u);
  HAL_CAN_CloseStreamSession(42);
  float utilization = 0;
  uint32_t counters[4];
  HAL_CAN_GetCANStatus(0, &utilization, &counters[0], &counters[1], &counters[2], &counters[3],
                       &st);
  EXPECT_EQ(names, (Calls{"OpenStream", "ReadStream", "CloseStream", "GetCanStatus"}));
}

void sendAgainOnce(const char*, void* p, int32_t bus, uint32_t id, const HalFrame* frame, int32_t,
                   int32_t* status) {
  int& sends = *static_cast<int*>(p);
  if (++sends != 1) return;
  HAL_CAN_SendMessage(bus, id + 1, frame, 0, status);
  HALSIM_CancelCanSendMessageCallback(HALSIM_RegisterCanSendMessageCallback(recordSend, nullptr));
}

// A callback may call the HAL, and register or cancel callbacks, from inside
// its own call.
TEST(CanDispatchTest, CallbacksMayCallBackIntoTheHal) {
  int sends = 0;
  ScopedCallback reentrant(HALSIM_RegisterCanSendMessageCallback,
                           HALSIM_CancelCanSendMessageCallback,
                           HAL_CAN_SendMessageCallback{sendAgainOnce}, &sends);
  HalFrame frame{};
  int32_t status = 0;
  HAL_CAN_SendMessage(0, 1, &frame, 0, &status);
  EXPECT_EQ(sends, 2);
}

}  // namespace
}  // namespace zyntest
