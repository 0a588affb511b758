// The substitute's CAN calls: each hands its arguments to every callback
// registered for its kind, in slot order, and decides nothing itself, as
// the framework's desktop simulation does. Uids are slots plus 1, freed
// slots are reused once 4 are free, and a dispatch holds its kind's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "HalApi.h"
#include "ProcessMemory.h"

namespace zyntest {
namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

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

void send(int32_t bus = 0, uint32_t id = 1) {
  HalFrame frame{};
  int32_t status = 0;
  HAL_CAN_SendMessage(bus, id, &frame, 0, &status);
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
  send();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(HALSIM_RegisterCanSendMessageCallback(nullptr, nullptr), -1);
  HALSIM_CancelCanSendMessageCallback(12345);  // unknown: nothing happens
  HALSIM_CancelCanSendMessageCallback(-1);
}

TEST(CanDispatchTest, ResetDropsEveryCallback) {
  Calls calls;
  HALSIM_RegisterCanSendMessageCallback(recordSend, &calls);
  HALSIM_ResetCanData();
  send();
  EXPECT_TRUE(calls.empty());
}

// Each callback appends its letter.
template <char kLetter>
void letter(const char*, void* param, int32_t, uint32_t, const HalFrame*, int32_t, int32_t*) {
  *static_cast<std::string*>(param) += kLetter;
}

// The framework's numbering, which the substitute copies: a uid is the
// slot index plus 1; freed slots wait in a queue and the one freed first is
// reused once 4 or more are free; a reset starts again at 1.
TEST(CanDispatchTest, UidsAreSlotsPlusOneAndFreedSlotsAreReusedOnceFourAreFree) {
  HALSIM_ResetCanData();
  std::string order;
  const int32_t a = HALSIM_RegisterCanSendMessageCallback(letter<'a'>, &order);
  const int32_t b = HALSIM_RegisterCanSendMessageCallback(letter<'b'>, &order);
  const int32_t c = HALSIM_RegisterCanSendMessageCallback(letter<'c'>, &order);
  const int32_t d = HALSIM_RegisterCanSendMessageCallback(letter<'d'>, &order);
  const int32_t e = HALSIM_RegisterCanSendMessageCallback(letter<'e'>, &order);
  EXPECT_EQ((std::vector<int32_t>{a, b, c, d, e}), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  HALSIM_CancelCanSendMessageCallback(b);
  HALSIM_CancelCanSendMessageCallback(d);
  HALSIM_CancelCanSendMessageCallback(a);
  EXPECT_EQ(HALSIM_RegisterCanSendMessageCallback(letter<'f'>, &order), 6)
      << "three free: a new slot";
  HALSIM_CancelCanSendMessageCallback(e);
  EXPECT_EQ(HALSIM_RegisterCanSendMessageCallback(letter<'g'>, &order), b)
      << "four free: the one freed first";
  EXPECT_EQ(HALSIM_RegisterCanSendMessageCallback(letter<'h'>, &order), 7)
      << "three free again: a new slot";
  send();
  EXPECT_EQ(order, "gcfh") << "g, in b's old slot, runs before the callbacks in later slots";

  HALSIM_ResetCanData();
  EXPECT_EQ(HALSIM_RegisterCanSendMessageCallback(letter<'a'>, &order), 1) << "reset: from 1";
  HALSIM_ResetCanData();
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

// --- what a callback may do from inside its call

struct Reentrant {
  int32_t uid = 0;
  int sends = 0;
  Calls closed;
};

void sendAgainThenCancelItself(const char*, void* p, int32_t bus, uint32_t id,
                               const HalFrame* frame, int32_t, int32_t* status) {
  auto& r = *static_cast<Reentrant*>(p);
  if (++r.sends == 1) HAL_CAN_SendMessage(bus, id + 1, frame, 0, status);  // its own kind
  HALSIM_CancelCanSendMessageCallback(r.uid);                              // itself
}

void readThenClose(const char*, void*, int32_t session, HalStreamFrame*, uint32_t, uint32_t* count,
                   int32_t*) {
  *count = 0;
  HAL_CAN_CloseStreamSession(session);  // another kind
}

TEST(CanDispatchTest, ACallbackMayCallTheHalAndCancelCallbacksFromInsideItsCall) {
  Reentrant r;
  r.uid = HALSIM_RegisterCanSendMessageCallback(sendAgainThenCancelItself, &r);
  send();
  EXPECT_EQ(r.sends, 2) << "the nested send reached it too";
  send();
  EXPECT_EQ(r.sends, 2) << "cancelled from inside its own call";

  ScopedCallback read(HALSIM_RegisterCanReadStreamCallback, HALSIM_CancelCanReadStreamCallback,
                      HAL_CAN_ReadStreamSessionCallback{readThenClose}, nullptr);
  ScopedCallback close(HALSIM_RegisterCanCloseStreamCallback, HALSIM_CancelCanCloseStreamCallback,
                       HAL_CAN_CloseStreamSessionCallback{recordClose}, &r.closed);
  HalStreamFrame records[1];
  uint32_t count = 9;
  int32_t status = 0;
  HAL_CAN_ReadStreamSession(7, records, 1, &count, &status);
  EXPECT_EQ(r.closed, Calls{"CloseStream"});
}

void registerAnotherKind(const char*, void* p, int32_t, uint32_t, const HalFrame*, int32_t,
                         int32_t*) {
  auto& uid = *static_cast<int32_t*>(p);
  if (uid == 0) uid = HALSIM_RegisterCanCloseStreamCallback(recordClose, nullptr);
}

TEST(CanDispatchTest, ACallbackMayRegisterACallbackOfAnotherKind) {
  int32_t closeUid = 0;
  ScopedCallback sender(HALSIM_RegisterCanSendMessageCallback, HALSIM_CancelCanSendMessageCallback,
                        HAL_CAN_SendMessageCallback{registerAnotherKind}, &closeUid);
  send();
  EXPECT_GT(closeUid, 0);
  HALSIM_CancelCanCloseStreamCallback(closeUid);
}

void registerTheSameKind(const char*, void*, int32_t, uint32_t, const HalFrame*, int32_t,
                         int32_t*) {
  HALSIM_RegisterCanSendMessageCallback(recordSend, nullptr);
}
void resetFromInside(const char*, void*, int32_t, uint32_t, HalTimedFrame*, int32_t*) {
  HALSIM_ResetCanData();
}

// The framework grows the slots under the dispatch that walks them: undefined
// behaviour, which the substitute turns into an abort naming the call.
//
// The death tests here fork (the default style): the re-executing style
// cannot run under an emulator such as qemu-user. What a child does before
// it dies takes no lock another thread of this program could hold.
TEST(CanDispatchDeathTest, RegisteringFromInsideACallbackOfTheSameKindAborts) {
  EXPECT_DEATH(
      {
        HALSIM_RegisterCanSendMessageCallback(registerTheSameKind, nullptr);
        send();
      },
      "^HALSIM_RegisterCanSendMessageCallback called from inside a callback of the same "
      "kind\n");
  EXPECT_DEATH(
      {
        HALSIM_RegisterCanReceiveMessageCallback(resetFromInside, nullptr);
        HalTimedFrame frame{};
        int32_t status = 0;
        HAL_CAN_ReceiveMessage(0, 1, &frame, &status);
      },
      "^HALSIM_ResetCanData called from inside a CAN callback\n");
}

// The HAL itself writes the record's length and reads the status, so a
// null one crashes the framework; the substitute aborts naming the call.
TEST(CanDispatchDeathTest, AReceiveWithANullFrameOrStatusAborts) {
  HalTimedFrame frame{};
  int32_t status = 0;
  EXPECT_DEATH(HAL_CAN_ReceiveMessage(0, 1, nullptr, &status),
               "^HAL_CAN_ReceiveMessage called with a null frame\n");
  EXPECT_DEATH(HAL_CAN_ReceiveMessage(0, 1, &frame, nullptr),
               "^HAL_CAN_ReceiveMessage called with a null status\n");
}

// --- the lock a dispatch holds

struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> secondCalling{false};
};

// Stays inside for a while once the second caller is on its way, so that a
// dispatch that took no lock would let the second one in meanwhile.
void stayInside(const char*, void* p, int32_t bus, uint32_t, const HalFrame*, int32_t, int32_t*) {
  auto& o = *static_cast<Overlap*>(p);
  const int now = ++o.inside;
  int most = o.most.load();
  while (now > most && !o.most.compare_exchange_weak(most, now)) {
  }
  if (bus == 0) {
    EXPECT_TRUE(eventually([&] { return o.secondCalling.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  --o.inside;
}

TEST(CanDispatchTest, CallsOfOneKindOnSeveralThreadsRunOneAfterAnother) {
  Overlap overlap;
  ScopedCallback inside(HALSIM_RegisterCanSendMessageCallback, HALSIM_CancelCanSendMessageCallback,
                        HAL_CAN_SendMessageCallback{stayInside}, &overlap);
  auto first = std::async(std::launch::async, [] { send(0); });
  ASSERT_TRUE(eventually([&] { return overlap.inside.load() == 1; }));
  auto second = std::async(std::launch::async, [&] {
    overlap.secondCalling = true;
    send(1);
  });
  ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(overlap.most.load(), 1) << "two dispatches of one kind overlapped";
}

// A cancel waits for a dispatch in progress on another thread: once it
// returns, the callback is not running and is never called again.
struct Cancelling {
  std::atomic<bool> running{false};
  std::atomic<bool> cancelling{false};
  std::atomic<bool> finished{false};
};

void slowCallback(const char*, void* p, int32_t, uint32_t, const HalFrame*, int32_t, int32_t*) {
  auto& c = *static_cast<Cancelling*>(p);
  c.running = true;
  EXPECT_TRUE(eventually([&] { return c.cancelling.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.finished = true;
}

TEST(CanDispatchTest, ACancelWaitsForADispatchInProgress) {
  Cancelling c;
  const int32_t uid = HALSIM_RegisterCanSendMessageCallback(slowCallback, &c);
  auto dispatch = std::async(std::launch::async, [] { send(); });
  ASSERT_TRUE(eventually([&] { return c.running.load(); }));
  c.cancelling = true;
  HALSIM_CancelCanSendMessageCallback(uid);
  EXPECT_TRUE(c.finished) << "the cancel returned while the callback still ran";
  ASSERT_EQ(dispatch.wait_for(kGenerous), std::future_status::ready);
}

// --- memory

void nothing(const char*, void*, int32_t, uint32_t, HalTimedFrame*, int32_t*) {}

// A long simulation registers and cancels callbacks all the time (devices
// come and go): the registry must give the memory back.
TEST(CanDispatchTest, AMillionRegisterAndCancelCyclesGiveTheirMemoryBack) {
  constexpr int kCycles = 1'000'000;
  constexpr size_t kMiB = 1 << 20;
  for (int i = 0; i < 1000; ++i) {
    HALSIM_CancelCanReceiveMessageCallback(HALSIM_RegisterCanReceiveMessageCallback(nothing, &i));
  }
  const size_t before = ResidentBytes();
  for (int i = 0; i < kCycles; ++i) {
    HALSIM_CancelCanReceiveMessageCallback(HALSIM_RegisterCanReceiveMessageCallback(nothing, &i));
  }
  const size_t after = ResidentBytes();
  EXPECT_LE(after, before + kMiB) << "grew by " << (after - before) / 1024 << " KiB";
}

}  // namespace
}  // namespace zyntest
