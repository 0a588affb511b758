// FrameCache.h - the last good frame per (bus, message ID).
//
// An open-addressing hash table with the frames stored inline: a lookup is
// one hash and, almost always, one probe into one cache line or two, however
// many devices the robot has. Entries are only ever added or overwritten,
// never removed, so probing needs no tombstones. Nothing observes the order
// of the keys.
//
// Not thread-safe: the driver guards it with its own lock.
#pragma once

#include <cstdint>
#include <memory>

namespace zynlib {

// Bus, then message ID (as a signed 32-bit value).
struct FrameKey {
  int32_t bus;
  int32_t messageId;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

// The last good frame received for one key; a new entry starts all zero.
struct CachedFrame {
  uint64_t timestamp = 0;
  uint8_t length = 0;
  uint8_t data[64] = {};
};

class FrameCache {
 public:
  // The entry for `key`, or null.
  const CachedFrame* find(FrameKey key) const {
    if (capacity_ == 0) return nullptr;
    for (size_t i = indexOf(key);; i = (i + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.frame;
    }
  }

  // The entry for `key`, added zeroed if there is none. Throws std::bad_alloc
  // when the table must grow and cannot; the table is then unchanged.
  CachedFrame& findOrInsert(FrameKey key) {
    if ((size_ + 1) * 2 > capacity_) grow();
    for (size_t i = indexOf(key);; i = (i + 1) & (capacity_ - 1)) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.key = key;
        ++size_;
        return slot.frame;
      }
      if (slot.key == key) return slot.frame;
    }
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    FrameKey key{};
    bool used = false;
    CachedFrame frame;
  };

  size_t indexOf(FrameKey key) const {
    // splitmix64's finaliser: every bit of bus and ID reaches the index.
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(key.bus)) << 32 |
                 static_cast<uint32_t>(key.messageId);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<size_t>(h) & (capacity_ - 1);
  }

  // Doubles the table (at most half full after), keeping every entry.
  void grow() {
    const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    auto slots = std::make_unique<Slot[]>(capacity);
    std::swap(slots, slots_);
    const size_t oldCapacity = capacity_;
    capacity_ = capacity;
    size_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (slots[i].used) findOrInsert(slots[i].key) = slots[i].frame;
    }
  }

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // a power of two
  size_t size_ = 0;
};

}  // namespace zynlib
