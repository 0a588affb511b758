// FrameCache.h - the last frame received for each (bus, message ID), kept
// for the receive's fallback.
//
// A robot's control loops poll every status frame of every device, every
// cycle, from several threads, some at real-time priority, and any of them
// may be preempted, or stopped in a debugger, at any point. So any number of
// threads read and store at once, and none of them waits for another:
//
//   - A read takes no lock and finishes in a bounded number of steps,
//     whatever the writers do: a writer stopped halfway through a store
//     does not hold it up.
//   - A store takes no lock either, and the thread that stores a key most
//     (the one that polls it) takes no atomic read-modify-write at all. A
//     writer that meets another writer mid-store gives way instead of
//     waiting for it (see StoreResult::kGaveWay).
//   - No thread stopped at any point, a reader included, keeps the key's
//     owner from storing it for more than one of the owner's stores (see
//     "Readers that wait" below), from the key's first store on.
//     Threads other than the owner share two lanes: one stopped in the
//     middle of a store holds one of them, and the others' stores land in
//     the other. Only while two are stopped so (or three store at the very
//     same moment) do their stores give way; the owner's still land.
//   - A key never goes back in time: a read never hands out a frame older,
//     by its stamp, than one stored, or offered by a store that gave way,
//     before the read began. A frame older than the one it would replace is
//     not stored; a frame with the same stamp replaces it (the later store
//     wins). When the newest frame offered is not in the cache (its store
//     gave way), a read reports no frame, as for a key never stored, until
//     a frame at least as new lands.
//   - At most kMaxKeys keys are cached. The memory for all of them is
//     reserved once, when the cache is made, and the system backs it only as
//     keys arrive; the table never grows, so nothing is ever copied, moved
//     or allocated afterwards. A key beyond the cap is refused (kFull) after
//     a bounded search.
//
// How:
//
//   - Keys live in an open-addressing hash table of 2 * kMaxKeys slots, one
//     64-bit word each: a 32-bit tag from the key's hash and where the key's
//     entry ends. A new key takes the next unused entry (from a region of
//     the entries that its thread uses, see kRegions), names the key in
//     it, and publishes it in an empty slot with one compare-and-swap. A
//     thread that finds the key published meanwhile by another stores
//     there, and keeps its own entry, never published, for its next new
//     key. Published slots and entries are never freed or reused while
//     the cache lives.
//   - A key has three lanes, each a frame store of its own. Lane 0 belongs
//     to the key's owner, the first thread that stored it, which writes it
//     alone and so needs no turn-taking. Every other thread writes lane 1,
//     taking turns with a compare-and-swap on the lane's busy bit, or lane 2
//     the same way when lane 1 is busy. A read takes the newest of the
//     lanes' frames (by stamp; on equal stamps, the lane stored last). Lanes
//     1 and 2 live apart from the entry and are read only once they were
//     ever used, so a key that one thread polls touches one cache line of
//     its entry per read or store of a classic frame.
//   - A lane holds two copies of a frame and a state word: which copy is
//     current, its length, whether a writer is storing (busy), whether the
//     lane has given way to waiting readers (held off), and how many frames
//     were published so far. A writer sets the busy bit (a release store by
//     the owner, a compare-and-swap in lane 1), writes the copy that is NOT
//     current, and publishes it by storing a new state (the other copy
//     current, its length, the count one higher, busy cleared). The current
//     copy is never written, so there is always a whole frame to read,
//     whatever a stopped writer left half done.
//   - A reader loads the state, copies the current copy and loads the state
//     again. A copy is written only by a writer that set the busy bit after
//     another frame was published, so the copy is whole if the count has not
//     moved, or moved by one with the busy bit clear; otherwise the reader
//     tries again.
//   - Only the words that hold a frame's bytes are copied, as relaxed
//     atomics: one release fence orders a writer's words after its busy
//     bit, one acquire fence orders a reader's words before its second load
//     of the state. A reader hands out exactly the frame's length.
//
// Readers that wait:
//
//   - A reader whose copy changed under it twice raises the entry's count of
//     waiting readers (a compare-and-swap, and only while the count is below
//     kMaxWaiting: a full count is not raised, so it never wraps). A writer
//     that sees the count raised gives way once for its lane, setting the
//     lane's held-off bit, and stores as usual from then on (keeping the bit)
//     until it sees no reader waiting; the first store that lands then
//     clears it. Writers of lane 1 look after setting the busy bit, and the
//     reader's attempts after raising the count are sequentially
//     consistent, so a lane that has not given way yet costs the reader at
//     most one more attempt; the owner of lane 0 looks before, without a
//     fence, and stops within a store or two.
//   - That makes holding writers off a courtesy with a bounded price, not a
//     promise: a reader stopped while it waits costs each lane one store,
//     and a reader that comes later, or meets a lane that gave way already,
//     may still meet new frames at every attempt. A read makes at most
//     kMaxAttempts attempts per lane. A read that gives up on a lane reports
//     no frame at all, never the other lane's: that one may be older than
//     the frame it gave up on.
//
// Stores that give way:
//
//   - A store gives way when lanes 1 and 2 are both busy with other
//     writers' stores (or changed under its compare-and-swap twice), and
//     once per lane while readers wait. Its frame was handed out by its
//     receive all the same, so it raises the key's "unlanded" stamp (the
//     newest such stamp; lock-free, as each failed compare-and-swap means
//     another store raised it) and marks lane 1's lines in use. A read loads
//     that stamp before it reads the lanes, and reports no frame when the
//     newest of the lanes' frames is older: a receive that falls back to the cache then gets the
//     host's answer (no frame), not a frame older than one already handed
//     out. The next store that lands with a frame at least as new makes the
//     key read again.
//   - Why a key never goes back in time: each lane's stamp only grows (a
//     store of an older frame is refused), so the newest of the lanes, read
//     one after the other, is at least as new as every frame that landed
//     before the read began (a lane that holds one was marked in use before
//     the read began); every store that did not land before
//     the read began raised the unlanded stamp first, which the read
//     compares with.
//   - A key's very first stores are no exception: a key is published with
//     its entry in one step, so two threads that add it at once both store
//     in that one entry, by the rules above, and a thread stopped while
//     adding it holds up nobody (the others add it themselves).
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
#include "zynplatform/Platform.h"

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
  uint8_t data[64];
};

// What a store did.
enum class StoreResult : uint8_t {
  kStored,     // the frame is now the key's cached frame
  kKeptNewer,  // the cached frame is newer by its stamp and stays
  kGaveWay,    // another writer was storing this key at that moment, or
               // readers asked writers to hold off; this frame is not
               // cached (its receive already handed it out), and until a
               // frame at least as new is, reads of the key find none
  kFull,       // a new key, but kMaxKeys keys are cached already: not cached
};

// Points at which a test stops a thread, or acts from it, to show that others
// do not wait for it. Production code uses these, which do nothing and
// compile to nothing; a test passes a type of its own with the same
// functions.
struct NoCacheHooks {
  // A writer has set a lane's busy bit and written part of its frame.
  static void midStore() {}
  // A new key has taken its entry but not yet published it.
  static void midInsert() {}
  // A reader has loaded the state of lane `lane` (0 or 1) and the stamp of
  // the copy it reads, but not yet the frame's bytes.
  static void midRead(int /*lane*/) {}
};

class FrameCache {
 public:
  // The most keys cached: more (bus, ID) pairs than any robot polls. A key
  // takes 192 bytes, 192 more once a second thread stores it, and 192 more
  // once two threads other than its owner store it at the same moment; a
  // full cache reserves 9.4 MiB.
  static constexpr size_t kMaxKeys = 16384;
  // Attempts a read makes on one lane at most.
  static constexpr int kMaxAttempts = 8;

  FrameCache();  // throws std::bad_alloc when the memory cannot be reserved
  ~FrameCache();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // Copies the frame cached for `key`: its first `length` bytes to `data`
  // (none when `data` is null; never more), its length and its stamp. False,
  // with nothing written, when the key has no frame.
  template <class Hooks = NoCacheHooks>
  bool load(FrameKey key, uint8_t* data, uint8_t& length, uint64_t& timestamp) const noexcept {
    const Entry* entry = find(pack(key));
    if (entry == nullptr) return false;
    Frame frame;
    if (!read<Hooks>(*entry, frame)) return false;
    if (data != nullptr) copyFrameBytes(data, frame.words, frame.length);
    length = static_cast<uint8_t>(frame.length);
    timestamp = frame.stamp;
    return true;
  }
  template <class Hooks = NoCacheHooks>
  bool load(FrameKey key, CachedFrame& out) const noexcept {
    return load<Hooks>(key, out.data, out.length, out.timestamp);
  }

  // Caches a frame of `length` bytes (at most 64) under `key`, unless the
  // cached one is newer. All 64 bytes of `data` may be read; only `length`
  // of them are ever handed out again.
  template <class Hooks = NoCacheHooks>
  StoreResult store(FrameKey key, uint64_t timestamp, uint8_t length,
                    const uint8_t (&data)[64]) noexcept {
    const uint64_t packed = pack(key);
    Entry* entry = find(packed);
    // The owner, with no reader waiting and lane 1's lines never used: the
    // common case, with nothing else to look at.
    if (entry != nullptr &&
        atomic(entry->control).load(std::memory_order_relaxed) == thisThread()) {
      return writeOwned<Hooks>(*entry, timestamp, length < 64 ? length : 64, data);
    }
    return storeSlowly<Hooks>(entry, packed, timestamp, length < 64 ? length : 64, data);
  }

  // How many keys are cached.
  size_t size() const noexcept;

 private:
  // Lane::state: bit 0 the current copy, bit 1 busy (a writer is storing),
  // bits 2 to 8 the current copy's length, bit 9 set while the lane's
  // writers have given way to waiting readers once already (held off), bits
  // 10 and up the number of frames published (0: none yet).
  static constexpr uint64_t kCopyBit = 1;
  static constexpr uint64_t kBusyBit = 2;
  static constexpr int kLengthShift = 2;
  static constexpr uint64_t kLengthMask = uint64_t{0x7F} << kLengthShift;
  static constexpr uint64_t kHeldOffBit = uint64_t{1} << 9;
  static constexpr int kCountShift = 10;
  static constexpr uint64_t kOnePublished = uint64_t{1} << kCountShift;

  // Entry::control: bits 0 to 55 the owner (0: none yet), bit 56 set once
  // lane 1's lines are in use (lane 1 or 2 holds a frame, or a store gave
  // way),
  // bits 57 to 63 the readers holding writers off (at most kMaxWaiting: a
  // reader that finds the count full does not raise it, so it never wraps).
  static constexpr uint64_t kOwnerMask = (uint64_t{1} << 56) - 1;
  static constexpr uint64_t kSharedUsed = uint64_t{1} << 56;
  static constexpr int kWaitingShift = 57;
  static constexpr uint64_t kOneWaiting = uint64_t{1} << kWaitingShift;
  static constexpr uint64_t kMaxWaiting = 0x7F;

  static constexpr uint64_t kOwnLane = 0;
  // Lanes 1 and 2: shared by the threads other than the owner.
  static constexpr int kSharedLanes = 2;

  struct Lane {
    uint64_t state;        // see kCopyBit and the others above
    uint64_t stamp[2];     // per copy
    uint64_t words[8][2];  // [word][copy]
  };

  // One key's entry: three cache lines of its own. The first holds all
  // that a read or a store of a classic frame (up to 8 bytes) in lane 0
  // touches.
  struct alignas(64) Entry {
    uint64_t key;       // written once, before the entry is published
    uint64_t control;   // see kOwnerMask and the others above
    uint64_t lastLane;  // the lane stored last, for equal stamps
    Lane own;           // lane 0
  };
  static_assert(sizeof(Entry) == 192);
  static_assert(offsetof(Entry, own) + offsetof(Lane, words) + sizeof(uint64_t[2]) <= 64,
                "lane 0's state, stamps and first words share the entry's first line");

  // Lane 1 or lane 2 of the key whose entry has the same number. Lane 1's
  // also holds the newest stamp of a store of the key that gave way (0: none
  // did), and whether lane 2 was ever used (0: never).
  struct alignas(64) SharedLane {
    Lane lane;
    uint64_t unlanded;
    uint64_t secondUsed;
  };
  static_assert(sizeof(SharedLane) == 192);

  // Slots: 0 is empty; otherwise the high 32 bits are the key's tag and the
  // low 32 bits the byte offset of the end of its entry. (The end rather
  // than the start, so that no taken slot is 0.) A slot, once taken, names
  // its entry for as long as the cache lives.
  static constexpr size_t kSlotBits = 15;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static_assert(kSlots == 2 * kMaxKeys, "at most half the slots are ever used");
  static constexpr uint64_t kTagMask = ~uint64_t{0xFFFFFFFF};

  // A frame read from a lane.
  struct Frame {
    uint64_t stamp;
    uint32_t length;
    uint64_t words[8];
  };
  enum class Attempt : uint8_t { kFrame, kNoFrame, kChanged };

  // A frame's stamp and words are relaxed atomics between one fence on each
  // side. ThreadSanitizer does not model fences (GCC refuses them under it),
  // so there each word is stored with release and loaded with acquire
  // instead: the same order, in a form it follows.
#if defined(__SANITIZE_THREAD__)
  static constexpr bool kOrderEachWord = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  static constexpr bool kOrderEachWord = true;
#else
  static constexpr bool kOrderEachWord = false;
#endif
#else
  static constexpr bool kOrderEachWord = false;
#endif
  static constexpr std::memory_order kWordStore =
      kOrderEachWord ? std::memory_order_release : std::memory_order_relaxed;
  static constexpr std::memory_order kWordLoad =
      kOrderEachWord ? std::memory_order_acquire : std::memory_order_relaxed;
  static void releaseFence() noexcept {
    if constexpr (!kOrderEachWord) std::atomic_thread_fence(std::memory_order_release);
  }
  static void acquireFence() noexcept {
    if constexpr (!kOrderEachWord) std::atomic_thread_fence(std::memory_order_acquire);
  }

  // The atomics are plain words in memory the cache reserved zero-filled,
  // each accessed only through these.
  static std::atomic_ref<uint64_t> atomic(const uint64_t& word) noexcept {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word));
  }

  // Tells threads apart: unique among the threads alive, one instruction to
  // read, and a user-space address (below 2^56, as kOwnerMask needs).
  static uint64_t thisThread() noexcept { return zynplatform::ThisThread(); }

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

  // The entry a slot names, or null (empty).
  Entry* entryAt(uint64_t slot) const noexcept {
    // 0 wraps to an offset past the last entry.
    const uint32_t offset = static_cast<uint32_t>(slot) - static_cast<uint32_t>(sizeof(Entry));
    if (offset >= kMaxKeys * sizeof(Entry)) return nullptr;
    return reinterpret_cast<Entry*>(reinterpret_cast<char*>(entries_) + offset);
  }
  static uint64_t slotOf(uint64_t tag, uint32_t number) noexcept {
    return tag | (number + 1) * sizeof(Entry);
  }

  // The entry of `packed`, or null. Probes past the first slot only when
  // that holds another key.
  Entry* find(uint64_t packed) const noexcept {
    const uint64_t h = hash(packed);
    const size_t first = firstSlot(h);
    const uint64_t slot = atomic(slots_[first]).load(std::memory_order_acquire);
    Entry* entry = entryAt(slot);
    if ((slot & kTagMask) == tagOf(h) && entry != nullptr && entry->key == packed) return entry;
    if (slot == 0) return nullptr;
    return probe(packed, h, first);
  }
  [[gnu::noinline]] Entry* probe(uint64_t packed, uint64_t h, size_t first) const noexcept;

  // Entries are handed out by region: a thread takes them from the region
  // its thread pointer hashes to, and from the next one with room once that
  // is full. So the entries that one thread stores, the one line of each it
  // writes, lie together, apart from other threads' (two threads share a
  // region only by chance, one pair in kRegions). Interleaved, one thread's
  // prefetches of its neighbouring lines would keep taking the lines another
  // thread writes away from it, and two threads storing different keys
  // would slow each other down.
  static constexpr uint32_t kRegions = 64;
  static constexpr uint32_t kRegionEntries = kMaxKeys / kRegions;
  static_assert(kRegionEntries * kRegions == kMaxKeys);
  // The number of an unused entry, or kNoEntry when every region is used up
  // (which fewer than kMaxKeys keys never do): a bounded search, so that a
  // full table is reported, never spun on.
  static constexpr uint32_t kNoEntry = 0xFFFFFFFF;
  uint32_t takeEntry() noexcept;
  // Entries taken for a key that another thread added first, never
  // published, kept for the next new key (rare: two threads adding one key
  // at the same moment). An entry that finds every cell full is left unused.
  static constexpr size_t kSpareCells = 16;
  uint32_t takeSpareOrEntry() noexcept;
  void putSpare(uint32_t index) noexcept;

  // Adds a key that look-up did not find, or finds it added meanwhile. Rare:
  // once per key. Null, with the reason in `why`, when it is not added.
  template <class Hooks>
  Entry* insert(uint64_t packed, StoreResult& why) noexcept;

  // Everything but a store by the owner of an existing entry while lane 1
  // is unused and no reader waits: a new key, the first store of a key,
  // stores by other threads, and giving way to a reader.
  template <class Hooks>
  [[gnu::noinline]] StoreResult storeSlowly(Entry* entry, uint64_t packed, uint64_t timestamp,
                                            uint32_t length, const uint8_t (&data)[64]) noexcept;

  // Lane 1 (`which` 0) or lane 2 (1) of `entry`.
  SharedLane& sharedOf(const Entry& entry, int which = 0) const noexcept {
    return shared_[kSharedLanes * (&entry - entries_) + which];
  }
  // The newer of the stamps current in lanes 1 and 2 (0: none).
  uint64_t sharedStamp(const Entry& entry) const noexcept {
    const uint64_t first = currentStamp(sharedOf(entry).lane);
    if (atomic(sharedOf(entry).secondUsed).load(std::memory_order_acquire) == 0) return first;
    const uint64_t second = currentStamp(sharedOf(entry, 1).lane);
    return first > second ? first : second;
  }

  // Writes the copy of `lane` that is not current and publishes it. The
  // caller holds the lane, whose state was `before` when it set the busy
  // bit; `heldOff` (0 or kHeldOffBit) is the held-off bit to publish.
  template <class Hooks>
  static void writeCopy(Lane& lane, uint64_t before, uint64_t heldOff, uint64_t timestamp,
                        uint32_t length, const uint8_t (&data)[64]) noexcept {
    // A reader that sees any of the words below also sees the busy bit.
    releaseFence();
    const uint64_t next = (before & kCopyBit) ^ kCopyBit;
    atomic(lane.stamp[next]).store(timestamp, kWordStore);
    Hooks::midStore();
    uint64_t word;
    std::memcpy(&word, data, 8);
    atomic(lane.words[0][next]).store(word, kWordStore);
    for (uint32_t i = 1; i < (length + 7) / 8; ++i) {
      std::memcpy(&word, data + 8 * i, 8);
      atomic(lane.words[i][next]).store(word, kWordStore);
    }
    atomic(lane.state)
        .store(((before & ~(kCopyBit | kLengthMask | kHeldOffBit)) + kOnePublished) | next |
                   heldOff | uint64_t{length} << kLengthShift,
               std::memory_order_release);
  }

  // The stamp of the frame current in `lane`, or 0 when it has none: a
  // snapshot that a writer of the other lane compares with, so as not to
  // store a frame that reads would never hand out.
  static uint64_t currentStamp(const Lane& lane) noexcept {
    const uint64_t state = atomic(lane.state).load(std::memory_order_acquire);
    if (state < kOnePublished) return 0;
    return atomic(lane.stamp[state & kCopyBit]).load(std::memory_order_relaxed);
  }

  // A store by the owner, the one writer of lane 0.
  template <class Hooks>
  static StoreResult writeOwned(Entry& entry, uint64_t timestamp, uint32_t length,
                                const uint8_t (&data)[64], uint64_t heldOff = 0) noexcept {
    // Both stamps, so that neither load waits for the state's.
    const uint64_t before = atomic(entry.own.state).load(std::memory_order_relaxed);
    const uint64_t stamps[2] = {atomic(entry.own.stamp[0]).load(std::memory_order_relaxed),
                                atomic(entry.own.stamp[1]).load(std::memory_order_relaxed)};
    if (before >= kOnePublished && timestamp < stamps[before & kCopyBit]) {
      return StoreResult::kKeptNewer;
    }
    // Released, so that a reader that reads this state also sees the frame
    // published before it (a release sequence continues only through
    // read-modify-writes, not through a plain store of the same thread).
    atomic(entry.own.state).store(before | kBusyBit, std::memory_order_release);
    writeCopy<Hooks>(entry.own, before, heldOff, timestamp, length, data);
    return StoreResult::kStored;
  }

  // A store by any other thread, into lane 1, or lane 2 when lane 1 is busy
  // with another writer's store.
  template <class Hooks>
  StoreResult writeShared(Entry& entry, uint64_t timestamp, uint32_t length,
                          const uint8_t (&data)[64]) noexcept;
  // A store into lane `which` + 1; false, with nothing done, when another
  // writer holds the lane.
  template <class Hooks>
  bool writeSharedLane(Entry& entry, int which, uint64_t timestamp, uint32_t length,
                       const uint8_t (&data)[64], StoreResult& result) noexcept;

  // A store of `timestamp` that does not land: from now on a read that
  // began after it hands out no frame older than it (see readSlowly).
  // Returns kGaveWay.
  StoreResult giveWay(Entry& entry, uint64_t timestamp) const noexcept;

  // One attempt at reading lane `index`. kChanged: a writer may have changed
  // the copy under it.
  template <class Hooks>
  static Attempt readOnce(const Lane& lane, int index, Frame& frame,
                          std::memory_order order) noexcept {
    const std::atomic_ref<uint64_t> state = atomic(lane.state);
    const uint64_t before = state.load(order);
    if (before < kOnePublished) return Attempt::kNoFrame;
    const uint64_t copy = before & kCopyBit;
    const uint32_t length = static_cast<uint32_t>((before & kLengthMask) >> kLengthShift);
    frame.stamp = atomic(lane.stamp[copy]).load(kWordLoad);
    Hooks::midRead(index);
    frame.words[0] = atomic(lane.words[0][copy]).load(kWordLoad);
    for (uint32_t i = 1; i < (length + 7) / 8; ++i) {
      frame.words[i] = atomic(lane.words[i][copy]).load(kWordLoad);
    }
    acquireFence();
    const uint64_t after = state.load(std::memory_order_relaxed);
    const uint64_t published = (after >> kCountShift) - (before >> kCountShift);
    if (published > 1 || (published == 1 && (after & kBusyBit) != 0)) return Attempt::kChanged;
    frame.length = length;
    return Attempt::kFrame;
  }

  // The newest of the lanes' frames. The first attempt at lane 0 of a key
  // whose lane 1's lines were never used is made here; everything else out
  // of line.
  template <class Hooks>
  bool read(const Entry& entry, Frame& frame) const noexcept {
    if ((atomic(entry.control).load(std::memory_order_relaxed) & kSharedUsed) == 0) {
      const Attempt first = readOnce<Hooks>(entry.own, kOwnLane, frame, std::memory_order_acquire);
      if (first != Attempt::kChanged) return first == Attempt::kFrame;
      return readSlowly<Hooks>(entry, frame, 1);
    }
    return readSlowly<Hooks>(entry, frame, 0);
  }
  // `made`: attempts at lane 0 made already.
  template <class Hooks>
  [[gnu::noinline]] bool readSlowly(const Entry& entry, Frame& frame, int made) const noexcept;
  template <class Hooks>
  static Attempt readLane(const Entry& entry, const Lane& lane, int index, Frame& frame,
                          int made) noexcept;

  void* memory_;                   // what the constructor reserved
  uint64_t* slots_;                // kSlots words, zero until used
  Entry* entries_;                 // kMaxKeys entries, zero until used
  SharedLane* shared_;             // their lanes 1, zero until used
  uint64_t* regionsUsed_;          // kRegions counters, one per cache line
  std::atomic<uint32_t> used_{0};  // keys added
  std::atomic<uint32_t> spares_[kSpareCells] = {};  // entry number + 1, or 0
};

template <class Hooks>
FrameCache::Entry* FrameCache::insert(uint64_t packed, StoreResult& why) noexcept {
  why = StoreResult::kFull;
  // Full, perhaps just now by this very key, added by another thread since
  // this one looked: then this store goes there, its stamp compared.
  if (used_.load(std::memory_order_relaxed) >= kMaxKeys) return find(packed);
  const uint64_t h = hash(packed);
  const uint64_t tag = tagOf(h);
  // The entry is taken and named for the key before it is published, so
  // that a slot goes from empty to the key's entry in one step: there is no
  // moment at which a key is claimed but has no entry, and so no thread
  // stopped while adding a key keeps the key's other writers from storing.
  const uint32_t index = takeSpareOrEntry();
  if (index == kNoEntry) return find(packed);
  Entry& mine = entries_[index];
  atomic(mine.key).store(packed, std::memory_order_relaxed);
  Hooks::midInsert();
  for (size_t i = firstSlot(h);; i = (i + 1) & (kSlots - 1)) {
    std::atomic_ref<uint64_t> slot = atomic(slots_[i]);
    uint64_t seen = slot.load(std::memory_order_acquire);
    if (seen == 0 && slot.compare_exchange_strong(seen, slotOf(tag, index),
                                                  std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
      used_.fetch_add(1, std::memory_order_relaxed);
      return &mine;
    }
    // Taken, perhaps just now: by this key, or by another one.
    if ((seen & kTagMask) != tag) continue;
    Entry* entry = entryAt(seen);
    if (entry != nullptr && atomic(entry->key).load(std::memory_order_relaxed) == packed) {
      // Another thread added the key first: its entry is the key's (this
      // store goes there, its stamp compared as any other), and this one,
      // never published, serves the next new key.
      putSpare(index);
      return entry;
    }
  }
}

template <class Hooks>
StoreResult FrameCache::storeSlowly(Entry* entry, uint64_t packed, uint64_t timestamp,
                                    uint32_t length, const uint8_t (&data)[64]) noexcept {
  if (entry == nullptr) {
    StoreResult why;
    entry = insert<Hooks>(packed, why);
    if (entry == nullptr) return why;
  }
  std::atomic_ref<uint64_t> control = atomic(entry->control);
  uint64_t seen = control.load(std::memory_order_relaxed);
  const uint64_t me = thisThread();
  // The first thread to store a key owns its lane 0 from then on.
  if ((seen & kOwnerMask) == 0 && me <= kOwnerMask &&
      control.compare_exchange_strong(seen, seen | me, std::memory_order_relaxed)) {
    seen |= me;
  }
  if ((seen & kOwnerMask) != me) return writeShared<Hooks>(*entry, timestamp, length, data);
  uint64_t heldOff = 0;
  if (seen >= kOneWaiting) {
    // Readers wait: give way to them once, then store as usual (keeping the
    // held-off bit) until no reader waits, so that a reader stopped while
    // it waits costs this lane one store, not every store.
    const uint64_t state = atomic(entry->own.state).load(std::memory_order_relaxed);
    if ((state & kHeldOffBit) == 0) {
      atomic(entry->own.state).store(state | kHeldOffBit, std::memory_order_release);
      return giveWay(*entry, timestamp);
    }
    heldOff = kHeldOffBit;
  }
  if ((seen & kSharedUsed) == 0) {
    return writeOwned<Hooks>(*entry, timestamp, length, data, heldOff);
  }
  if (timestamp < sharedStamp(*entry)) return StoreResult::kKeptNewer;
  const StoreResult result = writeOwned<Hooks>(*entry, timestamp, length, data, heldOff);
  if (result == StoreResult::kStored) {
    atomic(entry->lastLane).store(kOwnLane, std::memory_order_relaxed);
  }
  return result;
}

template <class Hooks>
StoreResult FrameCache::writeShared(Entry& entry, uint64_t timestamp, uint32_t length,
                                    const uint8_t (&data)[64]) noexcept {
  // A writer stopped in the middle of a store holds one lane; the others'
  // stores land in the other.
  StoreResult result;
  for (int which = 0; which < kSharedLanes; ++which) {
    if (writeSharedLane<Hooks>(entry, which, timestamp, length, data, result)) return result;
  }
  return giveWay(entry, timestamp);
}

template <class Hooks>
bool FrameCache::writeSharedLane(Entry& entry, int which, uint64_t timestamp, uint32_t length,
                                 const uint8_t (&data)[64], StoreResult& result) noexcept {
  Lane& lane = sharedOf(entry, which).lane;
  std::atomic_ref<uint64_t> state = atomic(lane.state);
  uint64_t before = state.load(std::memory_order_relaxed);
  // A failed attempt means another writer published a frame in this lane
  // meanwhile; after two, this one tries elsewhere.
  for (int attempt = 0;; ++attempt) {
    if ((before & kBusyBit) != 0 || attempt == 2) return false;
    if (state.compare_exchange_strong(before, before | kBusyBit)) break;
  }
  const uint64_t control = atomic(entry.control).load();
  uint64_t heldOff = 0;
  if (control >= kOneWaiting) {
    // Readers wait: the lane gives way to them once (see storeSlowly).
    // Released, so that the next writer sees the current copy as the one
    // that published it left it.
    if ((before & kHeldOffBit) == 0) {
      state.store(before | kHeldOffBit, std::memory_order_release);
      result = giveWay(entry, timestamp);
      return true;
    }
    heldOff = kHeldOffBit;
  }
  const uint64_t other =
      which == 0 ? (atomic(sharedOf(entry).secondUsed).load(std::memory_order_acquire) == 0
                        ? 0
                        : currentStamp(sharedOf(entry, 1).lane))
                 : currentStamp(sharedOf(entry).lane);
  if ((before >= kOnePublished &&
       timestamp < atomic(lane.stamp[before & kCopyBit]).load(std::memory_order_relaxed)) ||
      timestamp < currentStamp(entry.own) || timestamp < other) {
    state.store(before, std::memory_order_release);
    result = StoreResult::kKeptNewer;
    return true;
  }
  writeCopy<Hooks>(lane, before, heldOff, timestamp, length, data);
  atomic(entry.lastLane).store(1 + static_cast<uint64_t>(which), std::memory_order_relaxed);
  // From now on reads look at lane 2 too.
  std::atomic_ref<uint64_t> secondUsed = atomic(sharedOf(entry).secondUsed);
  if (which == 1 && secondUsed.load(std::memory_order_relaxed) == 0) {
    secondUsed.store(1, std::memory_order_release);
  }
  // From now on reads look at lane 1 too, and the owner marks its stores.
  if ((control & kSharedUsed) == 0) {
    atomic(entry.control).fetch_or(kSharedUsed, std::memory_order_release);
  }
  result = StoreResult::kStored;
  return true;
}

template <class Hooks>
FrameCache::Attempt FrameCache::readLane(const Entry& entry, const Lane& lane, int index,
                                         Frame& frame, int made) noexcept {
  for (int attempt = made; attempt < 2; ++attempt) {
    const Attempt result = readOnce<Hooks>(lane, index, frame, std::memory_order_acquire);
    if (result != Attempt::kChanged) return result;
  }
  // Writers that keep publishing frames changed the copy twice: hold them
  // off. Every writer of lane 1 that sets the busy bit from now on sees this
  // and gives way (both sides are sequentially consistent), so at most one
  // more frame, from a writer busy already, reaches it: one attempt may meet
  // that frame, the next cannot. The owner of lane 0 looks without a fence,
  // so it may publish another frame or two before it sees this. A lane gives
  // way only once while readers wait, though (its held-off bit), so this is
  // a courtesy, not a promise: the attempts may still all meet new frames.
  // A count that is full is not raised (it must never wrap), and a
  // compare-and-swap that keeps losing to other readers is not retried
  // without end: then this reader reads without holding writers off.
  std::atomic_ref<uint64_t> control = atomic(entry.control);
  uint64_t seen = control.load(std::memory_order_relaxed);
  bool raised = false;
  for (int tries = 0; tries < kMaxAttempts && (seen >> kWaitingShift) < kMaxWaiting; ++tries) {
    if (control.compare_exchange_strong(seen, seen + kOneWaiting)) {
      raised = true;
      break;
    }
  }
  Attempt result = Attempt::kChanged;
  for (int attempt = 2; attempt < kMaxAttempts && result == Attempt::kChanged; ++attempt) {
    result = readOnce<Hooks>(lane, index, frame, std::memory_order_seq_cst);
  }
  if (raised) control.fetch_sub(kOneWaiting, std::memory_order_release);
  return result;
}

template <class Hooks>
bool FrameCache::readSlowly(const Entry& entry, Frame& frame, int made) const noexcept {
  // The newest stamp of the stores that gave way before this read began.
  const SharedLane& shared = sharedOf(entry);
  const uint64_t unlanded =
      (atomic(entry.control).load(std::memory_order_acquire) & kSharedUsed) == 0
          ? 0
          : atomic(shared.unlanded).load(std::memory_order_acquire);
  // A lane given up on may hold the newest frame: nothing is handed out
  // rather than an older one.
  const Attempt own = readLane<Hooks>(entry, entry.own, kOwnLane, frame, made);
  if (own == Attempt::kChanged) return false;
  bool found = own == Attempt::kFrame;
  uint64_t foundIn = kOwnLane;
  if ((atomic(entry.control).load(std::memory_order_acquire) & kSharedUsed) != 0) {
    const int lanes =
        atomic(shared.secondUsed).load(std::memory_order_acquire) == 0 ? 1 : kSharedLanes;
    for (int which = 0; which < lanes; ++which) {
      Frame other;
      const uint64_t index = 1 + static_cast<uint64_t>(which);
      const Attempt result =
          readLane<Hooks>(entry, sharedOf(entry, which).lane, static_cast<int>(index), other, 0);
      if (result == Attempt::kChanged) return false;
      // On equal stamps, the lane stored last.
      if (result == Attempt::kFrame &&
          (!found || other.stamp > frame.stamp ||
           (other.stamp == frame.stamp &&
            atomic(entry.lastLane).load(std::memory_order_relaxed) != foundIn))) {
        frame = other;
        found = true;
        foundIn = index;
      }
    }
  }
  // A frame older than a store that gave way was handed out after it by
  // that store's receive: the cache does not hold the newest frame.
  return found && frame.stamp >= unlanded;
}

inline StoreResult FrameCache::giveWay(Entry& entry, uint64_t timestamp) const noexcept {
  std::atomic_ref<uint64_t> newest = atomic(sharedOf(entry).unlanded);
  uint64_t seen = newest.load(std::memory_order_relaxed);
  // Each failure means another store raised it: lock-free.
  while (seen < timestamp &&
         !newest.compare_exchange_weak(seen, timestamp, std::memory_order_relaxed)) {
  }
  std::atomic_ref<uint64_t> control = atomic(entry.control);
  if ((control.load(std::memory_order_relaxed) & kSharedUsed) == 0) {
    control.fetch_or(kSharedUsed, std::memory_order_release);
  }
  return StoreResult::kGaveWay;
}

}  // namespace zynlib
