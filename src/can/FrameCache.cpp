#include "FrameCache.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "FrameBytes.h"

namespace zynlib {
namespace {

constexpr size_t kWords = 8;  // 64 bytes of frame data
constexpr size_t kFirstCapacity = 16;

uint64_t pack(FrameKey key) {
  return static_cast<uint64_t>(static_cast<uint32_t>(key.bus)) << 32 |
         static_cast<uint32_t>(key.messageId);
}

// splitmix64's finaliser: every bit of bus and ID reaches the index.
size_t hash(uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<size_t>(h);
}

size_t wordsFor(uint32_t length) { return (length + 7) / 8; }

}  // namespace

// One key's frame. The sequence counter is odd while a writer stores; every
// field is an atomic, stored with release and loaded with acquire, so that
// a reader which sees any of a writer's stores also sees the counter that
// writer made odd.
// Aligned to 128 bytes, the pair of cache lines that some processors fetch
// together, so that no two entries share one.
struct alignas(128) FrameCache::Entry {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> length{0};
  std::atomic<uint64_t> timestamp{0};
  std::atomic<uint64_t> words[kWords] = {};

  void write(uint64_t stamp, uint8_t frameLength, const uint8_t (&data)[64]) {
    // Writers of this key take turns: the one that makes the counter odd
    // stores, the others wait for it to be even again.
    uint32_t before = sequence.load(std::memory_order_relaxed);
    for (;;) {
      if ((before & 1) != 0) {
        std::this_thread::yield();
        before = sequence.load(std::memory_order_relaxed);
      } else if (sequence.compare_exchange_weak(before, before + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
        break;
      }
    }
    const uint32_t n = std::min<uint32_t>(frameLength, 64);
    timestamp.store(stamp, std::memory_order_release);
    length.store(n, std::memory_order_release);
    // Whole words: the bytes of the last one past the length are stored
    // too, but never handed out.
    for (size_t i = 0; i < wordsFor(n); ++i) {
      uint64_t word;
      std::memcpy(&word, data + 8 * i, 8);
      words[i].store(word, std::memory_order_release);
    }
    sequence.store(before + 2, std::memory_order_release);
  }

  void read(CachedFrame& out) const {
    uint64_t copy[kWords];
    for (;;) {
      const uint32_t before = sequence.load(std::memory_order_acquire);
      if ((before & 1) != 0) {
        std::this_thread::yield();
        continue;
      }
      const uint64_t stamp = timestamp.load(std::memory_order_acquire);
      const uint32_t n = std::min<uint32_t>(length.load(std::memory_order_acquire), 64);
      for (size_t i = 0; i < wordsFor(n); ++i) copy[i] = words[i].load(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) != before) continue;
      out.timestamp = stamp;
      out.length = static_cast<uint8_t>(n);
      copyFrameBytes(out.data, copy, n);
      return;
    }
  }
};

// A key and its entry. The key is stored before the entry is published, and
// the entry is loaded with acquire, so a reader that sees the entry sees
// its key.
struct FrameCache::Slot {
  std::atomic<uint64_t> key{0};
  std::atomic<Entry*> entry{nullptr};
};

struct FrameCache::Table {
  explicit Table(size_t capacity) : mask(capacity - 1), slots(new Slot[capacity]) {}
  const size_t mask;  // capacity - 1, a power of two less one
  const std::unique_ptr<Slot[]> slots;
  size_t used = 0;  // changed under addLock_ only
};

FrameCache::FrameCache() {
  tables_.push_back(std::make_unique<Table>(kFirstCapacity));
  table_.store(tables_.back().get(), std::memory_order_release);
}

FrameCache::~FrameCache() = default;

FrameCache::Entry* FrameCache::find(uint64_t key) const {
  const Table& table = *table_.load(std::memory_order_acquire);
  for (size_t i = hash(key) & table.mask;; i = (i + 1) & table.mask) {
    const Slot& slot = table.slots[i];
    Entry* entry = slot.entry.load(std::memory_order_acquire);
    if (entry == nullptr) return nullptr;
    if (slot.key.load(std::memory_order_relaxed) == key) return entry;
  }
}

bool FrameCache::load(FrameKey key, CachedFrame& out) const {
  const Entry* entry = find(pack(key));
  if (entry == nullptr) return false;
  entry->read(out);
  return true;
}

void FrameCache::store(FrameKey key, uint64_t timestamp, uint8_t length,
                       const uint8_t (&data)[64]) {
  const uint64_t packed = pack(key);
  Entry* entry = find(packed);
  if (entry == nullptr) entry = add(packed);
  entry->write(timestamp, length, data);
}

void FrameCache::place(Table& table, uint64_t key, Entry* entry) {
  size_t i = hash(key) & table.mask;
  while (table.slots[i].entry.load(std::memory_order_relaxed) != nullptr) i = (i + 1) & table.mask;
  table.slots[i].key.store(key, std::memory_order_relaxed);
  table.slots[i].entry.store(entry, std::memory_order_release);
  ++table.used;
}

FrameCache::Entry* FrameCache::add(uint64_t key) {
  std::lock_guard lock(addLock_);
  // Another thread may have added it since the lookup.
  if (Entry* entry = find(key)) return entry;

  // Everything that can fail comes first, so that a failure changes nothing.
  Table* table = tables_.back().get();
  std::unique_ptr<Table> grown;
  if ((table->used + 1) * 2 > table->mask + 1) {
    grown = std::make_unique<Table>((table->mask + 1) * 2);
    tables_.reserve(tables_.size() + 1);
  }
  Entry& entry = entries_.emplace_back();

  if (grown) {
    for (size_t i = 0; i <= table->mask; ++i) {
      if (Entry* old = table->slots[i].entry.load(std::memory_order_relaxed)) {
        place(*grown, table->slots[i].key.load(std::memory_order_relaxed), old);
      }
    }
    tables_.push_back(std::move(grown));
    table = tables_.back().get();
  }
  place(*table, key, &entry);
  // A grown table is published with everything in it.
  table_.store(table, std::memory_order_release);
  return &entry;
}

size_t FrameCache::size() const {
  std::lock_guard lock(addLock_);
  return entries_.size();
}

}  // namespace zynlib
