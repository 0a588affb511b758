// FrameCache.h - the last good frame per (bus, message ID), read without a
// lock.
//
// A robot's control loop polls every status frame of every device, every
// cycle, from several threads, so a lookup takes no lock and writes no
// memory that another key's reader or writer touches:
//
//   - Each key's frame lives in an Entry of its own (128 bytes of its own),
//     guarded by a sequence counter: a writer makes it odd while it
//     stores, and a reader that saw it odd, or changed, reads again. Writers
//     of the same key take turns on the counter; writers of different keys
//     never meet. The frame's bytes are atomic words, so a reader racing a
//     writer reads whole words, never a torn value, and the counter tells it
//     to retry.
//   - The keys are an open-addressing hash table of pointers to entries,
//     published through one atomic pointer. A new key is added under a
//     mutex; a table that grows is copied whole and the new one published,
//     the old one kept until the cache goes (growth doubles, so all of them
//     together are less than twice the last). Entries never move, so a
//     writer that found one in an old table still stores where readers of
//     the new table look.
//
// Entries are only ever added or overwritten, never removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace zynlib {

// Bus, then message ID (as a signed 32-bit value).
struct FrameKey {
  int32_t bus;
  int32_t messageId;
};

// The last good frame received for one key, as the cache hands it out: only
// the first `length` bytes of `data` are filled.
struct CachedFrame {
  uint64_t timestamp;
  uint8_t length;
  uint8_t data[64];
};

class FrameCache {
 public:
  FrameCache();
  ~FrameCache();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // Copies the frame stored for `key` into `out` (its timestamp, length and
  // first `length` data bytes); false when the key has none. Takes no lock.
  bool load(FrameKey key, CachedFrame& out) const;

  // Stores a frame of `length` bytes (at most 64) under `key`. Takes no lock
  // unless the key is new. Throws std::bad_alloc when a new key cannot be
  // added; the cache is then unchanged.
  void store(FrameKey key, uint64_t timestamp, uint8_t length, const uint8_t (&data)[64]);

  size_t size() const;

 private:
  struct Entry;
  struct Slot;
  struct Table;

  Entry* find(uint64_t key) const;
  Entry* add(uint64_t key);
  static void place(Table& table, uint64_t key, Entry* entry);

  std::atomic<const Table*> table_;
  mutable std::mutex addLock_;  // guards everything below
  std::deque<Entry> entries_;
  std::vector<std::unique_ptr<Table>> tables_;  // the current one last
};

}  // namespace zynlib
