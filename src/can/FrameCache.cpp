#include "FrameCache.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace zynlib {
namespace {

constexpr size_t kEntryBytes = FrameCache::kMaxKeys * 192;
constexpr size_t kLaneBytes = FrameCache::kMaxKeys * 192;
constexpr size_t kSlotBytes = FrameCache::kMaxKeys * 2 * sizeof(uint64_t);

}  // namespace

// The entries, lanes 1 and slots of a full cache, reserved in one mapping
// of zero-filled pages that the system backs only once they are touched: an
// empty cache costs address space, not memory. Entries and lanes come
// first, so that they keep the mapping's page alignment.
FrameCache::FrameCache() {
  static_assert(kEntryBytes == kMaxKeys * sizeof(Entry));
  static_assert(kLaneBytes == kMaxKeys * sizeof(SharedLane));
  memory_ = mmap(nullptr, kEntryBytes + kLaneBytes + kSlotBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory_ == MAP_FAILED) throw std::bad_alloc();
  entries_ = static_cast<Entry*>(memory_);
  shared_ = reinterpret_cast<SharedLane*>(entries_ + kMaxKeys);
  slots_ = reinterpret_cast<uint64_t*>(shared_ + kMaxKeys);
}

FrameCache::~FrameCache() { munmap(memory_, kEntryBytes + kLaneBytes + kSlotBytes); }

size_t FrameCache::size() const noexcept {
  return std::min<size_t>(used_.load(std::memory_order_relaxed), kMaxKeys);
}

FrameCache::Entry* FrameCache::probe(uint64_t packed, uint64_t h, size_t first) const noexcept {
  const uint64_t tag = tagOf(h);
  for (size_t i = (first + 1) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const uint64_t slot = atomic(slots_[i]).load(std::memory_order_acquire);
    if (slot == 0) return nullptr;
    Entry* entry = entryAt(slot);
    if ((slot & kTagMask) == tag && entry != nullptr && entry->key == packed) return entry;
  }
}

}  // namespace zynlib
