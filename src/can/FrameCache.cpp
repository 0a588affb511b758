#include "FrameCache.h"

#include <algorithm>
#include <new>

#include "zynplatform/Platform.h"

namespace zynlib {
namespace {

constexpr size_t kEntryBytes = FrameCache::kMaxKeys * 192;
constexpr size_t kLaneBytes = FrameCache::kMaxKeys * 2 * 192;
constexpr size_t kSlotBytes = FrameCache::kMaxKeys * 2 * sizeof(uint64_t);
// One counter per cache line, so that threads taking entries from different
// regions do not meet.
constexpr size_t kCounterStride = 64 / sizeof(uint64_t);
constexpr size_t kCounterBytes = 64 * 64;

}  // namespace

// The entries, lanes 1 and 2 and slots of a full cache, reserved in one mapping
// of zero-filled pages that the system backs only once they are touched: an
// empty cache costs address space, not memory. Entries and lanes come
// first, so that they keep the mapping's page alignment.
FrameCache::FrameCache() {
  static_assert(kEntryBytes == kMaxKeys * sizeof(Entry));
  static_assert(kLaneBytes == kMaxKeys * kSharedLanes * sizeof(SharedLane));
  static_assert(kCounterBytes == kRegions * 64);
  memory_ = zynplatform::Reserve(kEntryBytes + kLaneBytes + kSlotBytes + kCounterBytes);
  if (memory_ == nullptr) throw std::bad_alloc();
  entries_ = static_cast<Entry*>(memory_);
  shared_ = reinterpret_cast<SharedLane*>(entries_ + kMaxKeys);
  slots_ = reinterpret_cast<uint64_t*>(shared_ + kSharedLanes * kMaxKeys);
  regionsUsed_ = slots_ + kSlots;
}

FrameCache::~FrameCache() {
  zynplatform::Release(memory_, kEntryBytes + kLaneBytes + kSlotBytes + kCounterBytes);
}

uint32_t FrameCache::takeEntry() noexcept {
  const uint32_t home = static_cast<uint32_t>(hash(thisThread()) >> 58);
  static_assert(kRegions == 64, "six bits of the hash pick the region");
  // Each region once: a caller that finds them all used up is told so.
  for (uint32_t step = 0; step < kRegions; ++step) {
    const uint32_t region = (home + step) % kRegions;
    const uint64_t taken =
        atomic(regionsUsed_[region * kCounterStride]).fetch_add(1, std::memory_order_relaxed);
    if (taken < kRegionEntries) return region * kRegionEntries + static_cast<uint32_t>(taken);
  }
  return kNoEntry;
}

uint32_t FrameCache::takeSpareOrEntry() noexcept {
  for (std::atomic<uint32_t>& cell : spares_) {
    if (cell.load(std::memory_order_relaxed) == 0) continue;
    const uint32_t spare = cell.exchange(0, std::memory_order_acquire);
    if (spare != 0) return spare - 1;
  }
  return takeEntry();
}

void FrameCache::putSpare(uint32_t index) noexcept {
  for (std::atomic<uint32_t>& cell : spares_) {
    uint32_t empty = 0;
    if (cell.compare_exchange_strong(empty, index + 1, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
}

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
