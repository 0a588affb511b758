// The registry of one kind of simulation callback, and the dispatch of a
// HAL call to every callback in it.
//
// The framework's rules kept here:
//   - A uid is the callback's slot index plus 1.
//   - Cancelled slots wait in a queue. Once 4 or more are free, the one
//     freed first is reused, so the new callback runs before those in later
//     slots; with fewer free, a new slot is added at the end.
//   - HALSIM_ResetCanData empties every registry, so uids start at 1 again.
//   - Callbacks run in slot order while the registry's lock is held. HAL
//     calls of one kind on several threads therefore run one after the
//     other, and a cancel on another thread waits until a dispatch in
//     progress is done: once it returns, its callback is not called again.
//   - Registering (or resetting) from inside a callback of the same kind
//     would grow or clear the slots under the dispatch that walks them,
//     which the framework leaves undefined: it aborts here.
//
// The lock is recursive and per kind, so that a callback may still make HAL
// calls, of its own kind or another (a read callback that closes the
// session, a send callback that sends again), and may cancel callbacks of
// its own kind, itself included: a cancel only empties a slot, which the
// dispatch then skips.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "HalState.h"

namespace zynhost {

template <typename Callback>
class CallbackRegistry {
 public:
  // A uid for cancel, or -1 for a null callback. `call` names the HAL call
  // that registers, for the abort message.
  int32_t add(const char* call, Callback callback, void* param) {
    if (callback == nullptr) return -1;
    std::lock_guard lock(mutex_);
    if (dispatching_ > 0) Fail(call, "called from inside a callback of the same kind");
    size_t slot = slots_.size();
    if (freed_.size() >= kReuseOnceFree) {
      slot = freed_.front();
      freed_.erase(freed_.begin());
    } else {
      slots_.push_back({});
    }
    slots_[slot] = {callback, param};
    return static_cast<int32_t>(slot + 1);
  }

  // Nothing for an unknown or already cancelled uid.
  void cancel(int32_t uid) {
    std::lock_guard lock(mutex_);
    if (uid < 1 || static_cast<size_t>(uid) > slots_.size()) return;
    const size_t slot = static_cast<size_t>(uid - 1);
    if (slots_[slot].callback == nullptr) return;
    slots_[slot] = {};
    freed_.push_back(slot);
  }

  void reset(const char* call) {
    std::lock_guard lock(mutex_);
    if (dispatching_ > 0) Fail(call, "called from inside a CAN callback");
    slots_.clear();
    freed_.clear();
  }

  template <typename... Args>
  void invoke(const char* name, Args... args) {
    std::lock_guard lock(mutex_);
    const Dispatching inside(dispatching_);
    // By index: a callback may cancel (empty a slot) but never add one.
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Entry entry = slots_[i];
      if (entry.callback != nullptr) entry.callback(name, entry.param, args...);
    }
  }

 private:
  static constexpr size_t kReuseOnceFree = 4;

  struct Entry {
    Callback callback = nullptr;
    void* param = nullptr;
  };

  // Counts a dispatch for as long as it runs, however it ends.
  class Dispatching {
   public:
    explicit Dispatching(int& count) : count_(count) { ++count_; }
    ~Dispatching() { --count_; }
    Dispatching(const Dispatching&) = delete;
    Dispatching& operator=(const Dispatching&) = delete;

   private:
    int& count_;
  };

  std::recursive_mutex mutex_;
  std::vector<Entry> slots_;
  // Freed slots, the one freed first at the front. Few: at most the number
  // of callbacks ever registered at once.
  std::vector<size_t> freed_;
  // Dispatches in progress; only the thread holding the lock can be inside
  // one while it looks.
  int dispatching_ = 0;
};

}  // namespace zynhost
