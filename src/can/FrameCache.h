// FrameCache.h - the last frame received for each (bus, message ID), kept
// for the receive's fallback.
//
// A robot's control loops poll every status frame of every device, every
// cycle, from several threads, some at real-time priority. So any number of
// threads read and store at once, and none of them waits for another:
//
//   - A read takes no lock and finishes in a bounded number of steps,
//     whatever the writers do: a writer stopped halfway through a store
//     (preempted, or stopped in a debugger) does not hold it up, and
//     writers storing the same key without pause cannot starve it.
//   - A store takes no lock either. A writer that meets another writer of
//     the same key mid-store gives way instead of waiting for it (see
//     StoreResult::kGaveWay); writers of different keys never meet.
//   - A frame older, by its stamp, than the one cached for its key is not
//     stored: the cached frame of a key never goes back in time. A frame
//     with the same stamp replaces it (the later store wins).
//   - At most kMaxKeys keys are cached. The memory for all of them is
//     reserved once, when the cache is made, and touched only as keys
//     arrive; the table never grows, so nothing is ever copied or moved, and
//     nothing is allocated after the cache is made.
//
// How:
//
//   - Keys live in an open-addressing hash table of 2 * kMaxKeys slots, one
//     64-bit word each: a 32-bit tag from the key's hash and the number of
//     the key's entry. A new key claims an empty slot with a
//     compare-and-swap (the slot reads "pending" meanwhile), takes the next
//     unused entry and publishes it in the slot. Slots and entries are never
//     freed or reused while the cache lives.
//   - Each entry holds its key, two copies of a frame and a state word:
//     which copy is current, its length, whether a writer is storing (busy),
//     and how many frames were published so far.
//   - A writer sets the busy bit with a compare-and-swap, writes the copy
//     that is NOT current, and publishes it by storing a new state (the
//     other copy current, its length, the count one higher, busy cleared).
//     The current copy is never written, so a reader always has a whole
//     frame to copy, whatever a stopped writer left half done.
//   - A reader loads the state, copies the current copy and loads the state
//     again. A copy is written only by a writer that set the busy bit after
//     another frame was published, so the copy is whole if the count has
//     not moved, or moved by one with the busy bit clear. Otherwise the
//     reader tries again. After two such attempts it raises the entry's
//     count of waiting readers, which makes every writer that sets the busy
//     bit from then on give way, so that at most one more frame (the one a
//     writer may be storing already) is published before it is done: it
//     needs at most two attempts more.
//   - Only the words that hold a frame's bytes are copied, as relaxed
//     atomics: one release fence orders a writer's words after its busy
//     bit, one acquire fence orders a reader's words before its second load
//     of the state. A reader hands out exactly the frame's length.
//
//   FrameCache cache;
//   cache.store({0, 0x123}, 1000, 2, bytes);   // kStored
//   cache.store({0, 0x123}, 999, 2, older);    // kKeptNewer: 1000 stays
//   CachedFrame out;
//   cache.load({0, 0x123}, out);               // true, out.timestamp == 1000
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FrameBytes.h"

namespace zynlib {

// Bus, then message ID (as a signed 32-bit value).
struct FrameKey {
  int32_t bus;
  int32_t messageId;
};

// A frame as the cache hands it out: only the first `length` bytes of
// `data` are the frame's.
struct CachedFrame {
  uint64_t timestamp;
  uint8_t length;
  alignas(8) uint8_t data[64];
};

// What a store did.
enum class StoreResult : uint8_t {
  kStored,     // the frame is now the key's cached frame
  kKeptNewer,  // the cached frame is newer by its stamp and stays
  kGaveWay,    // another writer was storing this key at that moment; this
               // frame is not cached (its receive already handed it out)
  kFull,       // a new key, but kMaxKeys keys are cached already: not cached
};

// Points at which a test stops a thread to show that others do not wait for
// it. Production code uses these, which do nothing and compile to nothing; a
// test passes a type of its own with the same two functions.
struct NoCacheHooks {
  // A writer holds an entry and has written part of its frame.
  static void midStore() {}
  // A new key has claimed its slot but not yet published its entry.
  static void midInsert() {}
};

class FrameCache {
 public:
  // The most keys cached: more (bus, ID) pairs than any robot polls. A
  // full cache costs about 3.3 MiB.
  static constexpr size_t kMaxKeys = 16384;
  // Attempts a read makes before it holds writers off (see above).
  static constexpr int kAttemptsBeforeHoldingWritersOff = 2;

  FrameCache();  // throws std::bad_alloc when the memory cannot be reserved
  ~FrameCache();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // Copies the frame cached for `key`: its first `length` bytes to `data`
  // (none when `data` is null; never more), its length and its stamp. False,
  // with nothing written, when the key has no frame.
  bool load(FrameKey key, uint8_t* data, uint8_t& length, uint64_t& timestamp) const noexcept {
    const Entry* entry = find(pack(key));
    return entry != nullptr && read(*entry, data, length, timestamp);
  }
  bool load(FrameKey key, CachedFrame& out) const noexcept {
    return load(key, out.data, out.length, out.timestamp);
  }

  // Caches a frame of `length` bytes (at most 64) under `key`, unless the
  // cached one is newer. All 64 bytes of `data` may be read; only `length`
  // of them are ever handed out again.
  template <class Hooks = NoCacheHooks>
  StoreResult store(FrameKey key, uint64_t timestamp, uint8_t length,
                    const uint8_t (&data)[64]) noexcept {
    const uint64_t packed = pack(key);
    Entry* entry = find(packed);
    if (entry == nullptr) {
      StoreResult why;
      entry = insert<Hooks>(packed, why);
      if (entry == nullptr) return why;
    }
    return write<Hooks>(*entry, timestamp, length < 64 ? length : 64, data);
  }

  // How many keys are cached.
  size_t size() const noexcept;

 private:
  // One key's entry: three cache lines of its own. The first holds the key,
  // the state, both stamps and the first word of both copies, so a classic
  // frame (up to 8 bytes) is read and written in that one line.
  struct alignas(64) Entry {
    uint64_t key;          // written once, before the entry is published
    uint64_t state;        // see kCopyBit and the others below
    uint64_t waiting;      // readers holding writers off
    uint64_t stamp[2];     // per copy
    uint64_t words[8][2];  // word i of copy c at words[i][c]
  };
  static_assert(sizeof(Entry) == 192);
  static_assert(offsetof(Entry, words) + 2 * sizeof(uint64_t) <= 64,
                "the first word of both copies shares the first line");

  // Entry::state: bit 0 the current copy, bit 1 busy (a writer is storing),
  // bits 2 to 8 the current copy's length, bits 9 and up the number of
  // frames published (0: none yet).
  static constexpr uint64_t kCopyBit = 1;
  static constexpr uint64_t kBusyBit = 2;
  static constexpr int kLengthShift = 2;
  static constexpr uint64_t kLengthMask = uint64_t{0x7F} << kLengthShift;
  static constexpr int kCountShift = 9;
  static constexpr uint64_t kOnePublished = uint64_t{1} << kCountShift;

  // Slots: 0 is empty; otherwise the high 32 bits are the key's tag and the
  // low 32 bits its entry's number plus one, or kPending or kDead.
  static constexpr size_t kSlotBits = 15;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static_assert(kSlots == 2 * kMaxKeys, "at most half the slots are ever used");
  static constexpr uint32_t kPending = 0xFFFFFFFF;  // a key is being added
  static constexpr uint32_t kDead = 0xFFFFFFFE;     // claimed, then not added: full

  // The atomics are plain words in memory the cache reserved and zeroed, each
  // accessed only through these.
  static std::atomic_ref<uint64_t> atomic(const uint64_t& word) noexcept {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word));
  }

  static uint64_t pack(FrameKey key) noexcept {
    return uint64_t{static_cast<uint32_t>(key.bus)} << 32 | static_cast<uint32_t>(key.messageId);
  }
  // Fibonacci hashing: one multiplication spreads every bit of bus and ID
  // into the top bits, which pick the slot; bits 16 to 47 make the tag.
  static uint64_t hash(uint64_t packed) noexcept { return packed * 0x9E3779B97F4A7C15ull; }
  static size_t firstSlot(uint64_t h) noexcept {
    return static_cast<size_t>(h >> (64 - kSlotBits));
  }
  static uint64_t tagOf(uint64_t h) noexcept { return h >> 16 << 32; }

  Entry* find(uint64_t packed) const noexcept {
    const uint64_t h = hash(packed);
    const uint64_t tag = tagOf(h);
    for (size_t i = firstSlot(h);; i = (i + 1) & (kSlots - 1)) {
      const uint64_t slot = atomic(slots_[i]).load(std::memory_order_acquire);
      if (slot == 0) return nullptr;
      const uint32_t number = static_cast<uint32_t>(slot);
      if ((slot & ~uint64_t{0xFFFFFFFF}) == tag && number < kDead &&
          entries_[number - 1].key == packed) {
        return &entries_[number - 1];
      }
    }
  }

  // Adds a key that look-up did not find, or finds it added meanwhile. Rare:
  // once per key. Null, with the reason in `why`, when it is not added.
  template <class Hooks>
  [[gnu::noinline, gnu::cold]] Entry* insert(uint64_t packed, StoreResult& why) noexcept;

  template <class Hooks>
  static StoreResult write(Entry& entry, uint64_t timestamp, uint32_t length,
                           const uint8_t (&data)[64]) noexcept {
    std::atomic_ref<uint64_t> state = atomic(entry.state);
    uint64_t before = state.load(std::memory_order_relaxed);
    // A failed attempt means another writer published a frame of this key
    // meanwhile; after two, this one gives way.
    for (int attempt = 0;; ++attempt) {
      if ((before & kBusyBit) != 0 || attempt == 2) return StoreResult::kGaveWay;
      if (state.compare_exchange_strong(before, before | kBusyBit)) break;
    }
    const uint64_t current = before & kCopyBit;
    StoreResult result = StoreResult::kStored;
    if (atomic(entry.waiting).load() != 0) {
      result = StoreResult::kGaveWay;
    } else if (before >= kOnePublished &&
               timestamp < atomic(entry.stamp[current]).load(std::memory_order_relaxed)) {
      result = StoreResult::kKeptNewer;
    }
    if (result != StoreResult::kStored) {
      // Released, so that the next writer sees the current copy as the one
      // that published it left it.
      state.store(before, std::memory_order_release);
      return result;
    }
    // A reader that sees any of the words below also sees the busy bit set
    // above.
    std::atomic_thread_fence(std::memory_order_release);
    const uint64_t next = current ^ kCopyBit;
    atomic(entry.stamp[next]).store(timestamp, std::memory_order_relaxed);
    Hooks::midStore();
    for (uint32_t i = 0; i < (length + 7) / 8; ++i) {
      uint64_t word;
      std::memcpy(&word, data + 8 * i, 8);
      atomic(entry.words[i][next]).store(word, std::memory_order_relaxed);
    }
    state.store(((before & ~(kCopyBit | kBusyBit | kLengthMask)) + kOnePublished) | next |
                    uint64_t{length} << kLengthShift,
                std::memory_order_release);
    return StoreResult::kStored;
  }

  enum class Attempt : uint8_t { kFrame, kNoFrame, kChanged };

  static bool read(const Entry& entry, uint8_t* data, uint8_t& length,
                   uint64_t& timestamp) noexcept {
    for (int attempt = 0; attempt < kAttemptsBeforeHoldingWritersOff; ++attempt) {
      const Attempt result = readOnce(entry, data, length, timestamp, std::memory_order_acquire);
      if (result != Attempt::kChanged) return result == Attempt::kFrame;
    }
    return readHoldingWritersOff(entry, data, length, timestamp);
  }

  // One attempt. kChanged: a writer may have changed the copy under it.
  static Attempt readOnce(const Entry& entry, uint8_t* data, uint8_t& length, uint64_t& timestamp,
                          std::memory_order order) noexcept {
    const std::atomic_ref<uint64_t> state = atomic(entry.state);
    const uint64_t before = state.load(order);
    if (before < kOnePublished) return Attempt::kNoFrame;
    const uint64_t copy = before & kCopyBit;
    const uint32_t bytes = static_cast<uint32_t>((before & kLengthMask) >> kLengthShift);
    const uint64_t stamp = atomic(entry.stamp[copy]).load(std::memory_order_relaxed);
    uint64_t words[8];
    for (uint32_t i = 0; i < (bytes + 7) / 8; ++i) {
      words[i] = atomic(entry.words[i][copy]).load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t after = state.load(std::memory_order_relaxed);
    const uint64_t published = (after >> kCountShift) - (before >> kCountShift);
    if (published > 1 || (published == 1 && (after & kBusyBit) != 0)) return Attempt::kChanged;
    if (data != nullptr) copyFrameBytes(data, words, bytes);
    length = static_cast<uint8_t>(bytes);
    timestamp = stamp;
    return Attempt::kFrame;
  }

  // The rare end of a read: writers that keep publishing frames of this key
  // changed its copy twice. Holds them off until it has read.
  [[gnu::noinline, gnu::cold]] static bool readHoldingWritersOff(const Entry& entry, uint8_t* data,
                                                                 uint8_t& length,
                                                                 uint64_t& timestamp) noexcept {
    std::atomic_ref<uint64_t> waiting = atomic(entry.waiting);
    waiting.fetch_add(1);
    // From here on every writer that sets the busy bit sees `waiting` and
    // gives way (both sides are sequentially consistent), so only a writer
    // that set it before can still publish a frame: one attempt may meet
    // that frame, the next cannot.
    Attempt result = Attempt::kChanged;
    for (int attempt = 0; attempt < 2 && result == Attempt::kChanged; ++attempt) {
      result = readOnce(entry, data, length, timestamp, std::memory_order_seq_cst);
    }
    waiting.fetch_sub(1, std::memory_order_release);
    return result == Attempt::kFrame;
  }

  void* memory_;                   // what the constructor reserved
  uint64_t* slots_;                // kSlots words, zero until used
  Entry* entries_;                 // kMaxKeys entries, zero until used
  std::atomic<uint32_t> used_{0};  // entries handed out (may pass kMaxKeys)
};

template <class Hooks>
FrameCache::Entry* FrameCache::insert(uint64_t packed, StoreResult& why) noexcept {
  why = StoreResult::kFull;
  if (used_.load(std::memory_order_relaxed) >= kMaxKeys) return nullptr;
  const uint64_t h = hash(packed);
  const uint64_t tag = tagOf(h);
  size_t i = firstSlot(h);
  for (;; i = (i + 1) & (kSlots - 1)) {
    std::atomic_ref<uint64_t> slot = atomic(slots_[i]);
    uint64_t seen = slot.load(std::memory_order_acquire);
    if (seen == 0 &&
        slot.compare_exchange_strong(seen, tag | kPending, std::memory_order_acquire)) {
      break;
    }
    // Taken, perhaps just now: by this key, or by another one.
    if ((seen & ~uint64_t{0xFFFFFFFF}) != tag) continue;
    const uint32_t number = static_cast<uint32_t>(seen);
    if (number == kPending) {
      // Perhaps this very key, being added by another thread: give way.
      // (Another key with the same tag only costs this one frame.)
      why = StoreResult::kGaveWay;
      return nullptr;
    }
    if (number < kDead && entries_[number - 1].key == packed) return &entries_[number - 1];
  }
  Hooks::midInsert();
  std::atomic_ref<uint64_t> slot = atomic(slots_[i]);
  const uint32_t number = used_.fetch_add(1, std::memory_order_relaxed);
  if (number >= kMaxKeys) {
    // Others raced this one to the last entries. The slot stays taken, so
    // that no probe sequence that passed it is cut short.
    slot.store(tag | kDead, std::memory_order_release);
    return nullptr;
  }
  Entry& entry = entries_[number];
  entry.key = packed;
  slot.store(tag | (number + 1), std::memory_order_release);
  return &entry;
}

}  // namespace zynlib
