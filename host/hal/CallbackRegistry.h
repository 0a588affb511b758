// The registry of one kind of simulation callback, and the dispatch of a
// HAL call to every callback in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zynhost {

// Callbacks are called in registration order, each with the kind's name and
// the `param` it was registered with. A dispatch takes no lock and writes no
// shared memory, so HAL calls on several threads never wait for each other:
// it reads the current list through one atomic pointer. Registering or
// cancelling publishes a new list; the old ones are kept, because a dispatch
// on another thread may still be walking one (registrations are few, so
// this stays small).
//
// A callback may register or cancel callbacks, or make HAL calls, from
// inside its call. Cancel does not wait for a dispatch already running on
// another thread.
template <typename Callback>
class CallbackRegistry {
 public:
  // A uid for cancel, or -1 for a null callback.
  int32_t add(Callback callback, void* param) {
    if (callback == nullptr) return -1;
    std::lock_guard lock(mutex_);
    const int32_t uid = nextUid_++;
    std::vector<Entry> entries = current().entries;
    entries.push_back({uid, callback, param});
    publish(std::move(entries));
    return uid;
  }

  void cancel(int32_t uid) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> entries = current().entries;
    std::erase_if(entries, [uid](const Entry& e) { return e.uid == uid; });
    publish(std::move(entries));
  }

  void reset() {
    std::lock_guard lock(mutex_);
    publish({});
  }

  template <typename... Args>
  void invoke(const char* name, Args... args) const {
    const List* list = list_.load(std::memory_order_acquire);
    for (const Entry& e : list->entries) e.callback(name, e.param, args...);
  }

 private:
  struct Entry {
    int32_t uid;
    Callback callback;
    void* param;
  };
  struct List {
    std::vector<Entry> entries;
  };

  const List& current() const { return *list_.load(std::memory_order_relaxed); }

  void publish(std::vector<Entry> entries) {
    lists_.push_back(std::make_unique<List>(List{std::move(entries)}));
    list_.store(lists_.back().get(), std::memory_order_release);
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<List>> lists_ = [] {
    std::vector<std::unique_ptr<List>> lists;
    lists.push_back(std::make_unique<List>());
    return lists;
  }();
  std::atomic<const List*> list_{lists_.front().get()};
  int32_t nextUid_ = 1;
};

}  // namespace zynhost
